/* Measures the UART's byte time on the simulated chip with Timer1 counting
 * every cycle: the cycles from the first to the third of three bytes
 * received back to back (two byte times: the receiver holds two bytes, so
 * the second can be read at once), and between two bytes sent back to back.
 * Echoes the three received bytes, then sends the two counts, low byte
 * first. */
#include <avr/io.h>
#include <stdint.h>

#define BAUD 9600
#include <util/setbaud.h>

static uint8_t receive(void)
{
    loop_until_bit_is_set(UCSR0A, RXC0);
    return UDR0;
}

static void send(uint8_t byte)
{
    loop_until_bit_is_set(UCSR0A, UDRE0);
    UDR0 = byte;
}

int main(void)
{
    uint8_t first, second, third;
    uint16_t received_at, receive_cycles, sent_at, send_cycles;
    UBRR0H = UBRRH_VALUE;
    UBRR0L = UBRRL_VALUE;
#if USE_2X
    UCSR0A = _BV(U2X0);
#else
    UCSR0A = 0;
#endif
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
    TCCR1B = _BV(CS10);

    first = receive();
    received_at = TCNT1;
    second = receive();
    third = receive();
    receive_cycles = (uint16_t)(TCNT1 - received_at);

    send(first);
    loop_until_bit_is_set(UCSR0A, UDRE0);
    sent_at = TCNT1;
    send(second);
    loop_until_bit_is_set(UCSR0A, UDRE0);
    send_cycles = (uint16_t)(TCNT1 - sent_at);
    send(third);

    send((uint8_t)receive_cycles);
    send((uint8_t)(receive_cycles >> 8));
    send((uint8_t)send_cycles);
    send((uint8_t)(send_cycles >> 8));
    for (;;) {
    }
}
