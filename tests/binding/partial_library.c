/* A packet library that lacks most of its entry points, for the binding's
 * missing-entry-point path. */
#include <stdint.h>

__attribute__((visibility("default"))) int16_t DLLVersion(void) { return 0x0302; }
__attribute__((visibility("default"))) int16_t SetMyAddress(int16_t address) { return (int16_t)(address != 0); }
