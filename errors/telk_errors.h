// The console's numbered errors, and where each kind of failure ends up.
//
// Error policy:
// - Exceptions carry what a caller cannot carry on from. NumberedError is
//   thrown by the binding when libtelk.so or one of its entry points is
//   missing (kErrorFileNotFound, kErrorEntryPointNotFound, from the first
//   call into the library), and by the serial control for a malformed
//   settings text or a port change while open (kErrorInvalidSetting) and for
//   a device that cannot be opened (kErrorDeviceUnavailable). ConversionError
//   (conversions.h) is thrown for a box text that is not a number or does not
//   fit its field.
// - 0/1 results: nothing is thrown across the C entry points. The packet
//   library answers 0 for a refused request or an empty queue and 1 for
//   success; the serial control answers false or 0 once its port is closed
//   or lost, so the timers can keep polling it.
// - Status texts: the window catches what an operator's action runs into.
//   A ConversionError abandons the click, sends nothing and names the box in
//   the status line; a lost port is closed and reported there too.
// - Message boxes, only at start-up: kErrorDeviceUnavailable warns and the
//   console runs without its port; any other NumberedError, a
//   ConversionError (as kErrorOverflow) or any other exception (as
//   kErrorInternal) is shown with its number and ends the program.
#pragma once

#include <stdexcept>
#include <string>

namespace telk {

// A failure with a number and a description, as start-up reports it.
class NumberedError : public std::runtime_error {
public:
    NumberedError(int number, const std::string& description) : std::runtime_error(description), number_(number) {}
    int number() const { return number_; }

private:
    int number_;
};

inline constexpr int kErrorFileNotFound = 53;
inline constexpr int kErrorEntryPointNotFound = 60;
inline constexpr int kErrorDeviceUnavailable = 68;
inline constexpr int kErrorInvalidSetting = 380;
inline constexpr int kErrorOverflow = 6;
inline constexpr int kErrorInternal = 51;

}  // namespace telk
