// The speed as a number: BOTHER in the second terminal interface.
#include "custom_baud.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace telk {

bool SetCustomBaud(int descriptor, int baud)
{
    struct termios2 settings {};
    if (::ioctl(descriptor, TCGETS2, &settings) != 0) return false;
    settings.c_cflag &= ~CBAUD;
    settings.c_cflag |= BOTHER;
    settings.c_cflag &= ~(CBAUD << IBSHIFT);
    settings.c_cflag |= BOTHER << IBSHIFT;
    settings.c_ispeed = static_cast<speed_t>(baud);
    settings.c_ospeed = static_cast<speed_t>(baud);
    return ::ioctl(descriptor, TCSETS2, &settings) == 0;
}

}  // namespace telk
