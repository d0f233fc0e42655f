/* The ATmega328P's side of the node: USART0 at 9600 8N1 with an
 * interrupt-fed receive ring, Timer0 as the millisecond clock, EEPROM for the
 * address, and idle sleep between interrupts. */
#include "board.h"

#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <util/atomic.h>

#define BAUD 9600
#include <util/setbaud.h>

/* A power of two, so the indices wrap with a mask. Holds several requests
 * while a long answer goes out, since sending waits on the line. */
#define RECEIVE_RING_BYTES 128
#define RING_MASK (RECEIVE_RING_BYTES - 1)

/* An address record: a marker, the address, and its complement, so an
 * erased or half-written EEPROM is not taken for an address. */
#define ADDRESS_MARKER 0xA5
#define ADDRESS_RECORD_BYTES 5

static volatile uint8_t ring[RECEIVE_RING_BYTES];
static volatile uint8_t ring_head; /* written by the interrupt */
static volatile uint8_t ring_tail; /* written by the main loop */
static volatile uint16_t millis;

static uint8_t EEMEM address_record[ADDRESS_RECORD_BYTES];

ISR(USART_RX_vect)
{
    uint8_t byte = UDR0;
    uint8_t next = (uint8_t)((ring_head + 1u) & RING_MASK);
    /* When full the byte is lost; its frame then fails its check. */
    if (next != ring_tail) {
        ring[ring_head] = byte;
        ring_head = next;
    }
}

ISR(TIMER0_COMPA_vect) { ++millis; }

void board_init(void)
{
    UBRR0H = UBRRH_VALUE;
    UBRR0L = UBRRL_VALUE;
#if USE_2X
    UCSR0A = _BV(U2X0);
#else
    UCSR0A = 0;
#endif
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);

    /* 16 MHz / 64 / 250 = 1 kHz. */
    TCCR0A = _BV(WGM01);
    OCR0A = (uint8_t)(F_CPU / 64u / 1000u - 1u);
    TIMSK0 = _BV(OCIE0A);
    TCCR0B = _BV(CS01) | _BV(CS00);

    set_sleep_mode(SLEEP_MODE_IDLE);
    sei();
}

uint8_t board_receive(uint8_t* byte)
{
    uint8_t tail = ring_tail;
    if (tail == ring_head) {
        return 0;
    }
    *byte = ring[tail];
    ring_tail = (uint8_t)((tail + 1u) & RING_MASK);
    return 1;
}

void board_send(uint8_t byte)
{
    loop_until_bit_is_set(UCSR0A, UDRE0);
    UDR0 = byte;
}

uint16_t board_millis(void)
{
    uint16_t now;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { now = millis; }
    return now;
}

void board_idle(void)
{
    /* Interrupts stay off between the check and the sleep, so a byte that
     * arrives in between wakes the sleep instead of waiting a tick. */
    cli();
    if (ring_tail == ring_head) {
        sleep_enable();
        sei();
        sleep_cpu();
        sleep_disable();
    }
    sei();
}

uint16_t board_load_address(uint16_t fallback)
{
    uint8_t record[ADDRESS_RECORD_BYTES];
    eeprom_read_block(record, address_record, sizeof record);
    if (record[0] != ADDRESS_MARKER || (record[1] ^ record[3]) != 0xFFu || (record[2] ^ record[4]) != 0xFFu) {
        return fallback;
    }
    return (uint16_t)(record[1] | (record[2] << 8));
}

void board_store_address(uint16_t address)
{
    uint8_t record[ADDRESS_RECORD_BYTES];
    record[0] = ADDRESS_MARKER;
    record[1] = (uint8_t)(address & 0xFFu);
    record[2] = (uint8_t)(address >> 8);
    record[3] = (uint8_t)~record[1];
    record[4] = (uint8_t)~record[2];
    eeprom_update_block(record, address_record, sizeof record);
}
