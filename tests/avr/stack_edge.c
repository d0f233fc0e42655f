/* Firmwares that put the stack pointer at the edge of .data and .bss on
 * purpose and then stand still, one per STACK_EDGE value, for the harness's
 * overflow check at its boundaries:
 *   1  a push fills the last free byte: no overflow
 *   2  a second push overwrites the last byte of .bss: overflow
 *   3  a stack-pointer write whose high half alone points into .bss for two
 *      instructions, as a frame set-up does: no overflow
 *   4  the same for three instructions: overflow */
#include <avr/io.h>
#include <stdint.h>

/* Keeps .bss from being empty and the low byte of its end at 2 or more, so
 * that case 3's half-written pointer lies below it. */
volatile uint8_t padding[16];

int main(void)
{
    padding[0] = 1;
    __asm__ volatile("cli\n\t"
#if STACK_EDGE <= 2
                     /* SP = the first byte after .bss, low half first, so
                      * that no half-written value lies below it. */
                     "ldi r24, lo8(__heap_start)\n\t"
                     "out __SP_L__, r24\n\t"
                     "ldi r24, hi8(__heap_start)\n\t"
                     "out __SP_H__, r24\n\t"
                     "push r1\n\t"
#if STACK_EDGE == 2
                     "push r1\n\t"
#endif
#else
                     /* 256 bytes above the end with a low byte 0, then down
                      * to the end high half first: SP passes through the
                      * end's high byte with a low byte 0. */
                     "ldi r24, 0\n\t"
                     "out __SP_L__, r24\n\t"
                     "ldi r24, hi8(__heap_start + 256)\n\t"
                     "out __SP_H__, r24\n\t"
                     "ldi r24, hi8(__heap_start)\n\t"
                     "ldi r25, lo8(__heap_start)\n\t"
                     "out __SP_H__, r24\n\t"
                     "nop\n\t"
#if STACK_EDGE == 4
                     "nop\n\t"
#endif
                     "out __SP_L__, r25\n\t"
#endif
                     "1: rjmp 1b\n\t" ::
                         : "r24", "r25", "memory");
    return 0;
}
