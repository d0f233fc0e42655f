// The console's text and number conversions: the lenient and strict readings
// of box texts, narrowing to the record fields, and the number and clock
// texts shown in the window. Plain C++, locale-independent.
#pragma once

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace telk {

// The one failure of these conversions: a text that is not a number where one
// is required, or a value outside the field it is narrowed to.
class ConversionError : public std::runtime_error {
public:
    enum class Fault { kNotANumber, kOverflow };

    ConversionError(Fault fault, const std::string& reason, std::string box = {})
        : std::runtime_error(box.empty() ? reason : box + ": " + reason), fault_(fault), reason_(reason),
          box_(std::move(box))
    {
    }

    Fault fault() const { return fault_; }
    // The failure without the box's name.
    const std::string& reason() const { return reason_; }
    // The control whose text failed; empty for a plain number.
    const std::string& box() const { return box_; }

private:
    Fault fault_;
    std::string reason_;
    std::string box_;
};

// Lenient reading: blanks, tabs and line feeds anywhere are dropped (a
// carriage return is not), then the longest leading number is read; no
// number gives 0. Never fails.
//
// '&H' / '&O' constants: one to four hexadecimal digits, or an octal value up
// to 177777, are a 16-bit signed value ('&HFFFF' is -1); longer constants are
// 32-bit signed ('&HFFFFFFFF' is -1). All digits of a constant are read, and
// one of more than eight hexadecimal digits keeps its low 32 bits
// ('&H100000010' is 16), as a register of that width would. '&H' alone is 0.
//
// A value too large for a double is +/-infinity (which every narrowing
// rejects); one too small is 0.
double LeadingNumber(std::string_view text);

// Strict reading: only blanks (' ') may surround the number; a tab, an inner
// blank or any other character is a ConversionError, and so is a text with
// no number ('', '-', '&H'), and so is a number too large for a double
// ('1e999'). As in the lenient reading, '.' is the only decimal point and no
// thousands separator is accepted, whatever the locale.
double StrictNumber(std::string_view text);

// Round to the nearest integer, an exact half to the even neighbour; a
// result outside the field (or NaN) is a ConversionError.
std::uint8_t ToByte(double value);
std::int16_t ToInteger(double value);
std::int32_t ToLong(double value);

// Integers of any width go through the integer forms; doubles get at most
// 15 significant digits, no trailing zeros and no trailing point. From
// 1E+15 upwards and below 1E-04 in magnitude a double is shown in exponent
// form with at least two exponent digits ('1E+20', '1.5E-07'). -0 is '0'.
std::string IntegerDecimal(long long value);
std::string PlainDecimal(double value);
template <std::integral T>
std::string PlainDecimal(T value)
{
    return IntegerDecimal(static_cast<long long>(value));
}

// As PlainDecimal, with one blank where the sign would stand for values of
// zero and above.
std::string SignedDecimal(double value);
template <std::integral T>
std::string SignedDecimal(T value)
{
    if constexpr (std::is_signed_v<T>) {
        if (value < 0) return IntegerDecimal(static_cast<long long>(value));
    }
    return " " + IntegerDecimal(static_cast<long long>(value));
}

// The digits of value padded with zeros to at least `digits` digits; a
// negative value has '-' before its padded digits ('-00005').
std::string ZeroPadded(long long value, int digits);

// The time of day of a date value (days since 30 December 1899, time of day
// as the fraction) as 'hh:mm:ss'. The time of day is the absolute value of
// the fraction, rounded to the nearest second; a time that rounds up to
// midnight shows as '00:00:00'. NaN and infinities show as '00:00:00'.
std::string ClockText(double date);

}  // namespace telk
