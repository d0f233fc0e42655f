/* A firmware whose recursion never ends, so its stack grows down into its
 * data and the harness must report the overflow. */
#include <stdint.h>

volatile uint8_t sink;

__attribute__((noinline)) static void deeper(uint8_t depth)
{
    volatile uint8_t frame[16];
    frame[0] = depth;
    deeper((uint8_t)(depth + 1u));
    sink = frame[0];
}

int main(void)
{
    deeper(0);
    return 0;
}
