// The console's text and number conversions: the lenient and strict readings
// of box texts, narrowing to the record fields, and the number and clock
// texts shown in the window. Plain C++, locale-independent.
#pragma once

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace telk {

// The one failure of these conversions: a text that is not a number where one
// is required, or a value outside the field it is narrowed to.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

double LeadingNumber(std::string_view text);
double StrictNumber(std::string_view text);

std::uint8_t ToByte(double value);
std::int16_t ToInteger(double value);
std::int32_t ToLong(double value);

// Integers of any width go through the integer forms; doubles get at most
// 15 significant digits.
std::string IntegerDecimal(long long value);
std::string PlainDecimal(double value);
template <std::integral T>
std::string PlainDecimal(T value) { return IntegerDecimal(static_cast<long long>(value)); }

std::string SignedDecimal(double value);
template <std::integral T>
std::string SignedDecimal(T value)
{
    return value >= 0 ? " " + IntegerDecimal(static_cast<long long>(value))
                      : IntegerDecimal(static_cast<long long>(value));
}
std::string ZeroPadded(long long value, int digits);
std::string ClockText(double date);

}  // namespace telk
