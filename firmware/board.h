/* The little the node needs of its microcontroller: a serial line with a
 * receive buffer, a millisecond clock, a word of non-volatile memory and a
 * way to idle. Porting to another AVR means changing board.c only. */
#ifndef TELK_BOARD_H
#define TELK_BOARD_H

#include <stdint.h>

void board_init(void);

/* Takes the oldest received byte; 0 when none is waiting. */
uint8_t board_receive(uint8_t* byte);
/* Sends one byte, waiting for room in the transmitter. */
void board_send(uint8_t byte);

/* Milliseconds since start, wrapping. */
uint16_t board_millis(void);

/* Sleeps until an interrupt, unless received bytes are already waiting. */
void board_idle(void);

/* The station address kept across resets, or fallback when none was stored. */
uint16_t board_load_address(uint16_t fallback);
void board_store_address(uint16_t address);

#endif
