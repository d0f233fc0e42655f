// The console's text and number conversions. Numbers are parsed and printed
// with std::from_chars / std::to_chars only, so the operator's locale never
// changes how a box text is read or a value is shown.
#include "conversions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <system_error>

namespace telk {
namespace {

// Keeps an exponent that no double can use from overflowing its counter; far
// beyond the range where from_chars gives 0 or infinity.
constexpr long long kExponentLimit = 100'000'000;

struct ParsedNumber {
    double value = 0.0;
    std::size_t length = 0;   // characters of the text that form the number
    bool has_digits = false;  // false for '&H' with no digit after it
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c)
{
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

double AsSigned16(std::uint32_t bits) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)); }
double AsSigned32(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

// text starts with '&H', '&h', '&O' or '&o'.
ParsedNumber ParseRadixConstant(std::string_view text)
{
    const bool hexadecimal = text[1] == 'H' || text[1] == 'h';
    const int base = hexadecimal ? 16 : 8;
    std::size_t position = 2;
    std::uint32_t bits = 0;  // wraps: only the low 32 bits are kept
    bool beyond_16_bits = false;
    for (; position < text.size(); ++position) {
        const int digit = HexValue(text[position]);
        if (digit < 0 || digit >= base) break;
        bits = bits * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        if (bits > 0xFFFFu) beyond_16_bits = true;
    }
    const std::size_t digits = position - 2;
    ParsedNumber parsed;
    parsed.length = position;
    parsed.has_digits = digits > 0;
    const bool short_form = hexadecimal ? digits <= 4 : !beyond_16_bits;
    parsed.value = short_form ? AsSigned16(bits) : AsSigned32(bits);
    return parsed;
}

// The order of magnitude of the first significant digit: used only to tell
// an overflow from an underflow when from_chars reports a value out of range.
long long DecimalMagnitude(std::string_view mantissa, long long exponent)
{
    long long integer_digits = 0;
    bool seen_point = false;
    long long leading_zeros = 0;
    bool seen_significant = false;
    for (const char c : mantissa) {
        if (c == '.') {
            seen_point = true;
            continue;
        }
        if (!seen_point) ++integer_digits;
        if (!seen_significant) {
            if (c == '0') {
                ++leading_zeros;
            } else {
                seen_significant = true;
            }
        }
    }
    return integer_digits - leading_zeros + exponent;
}

// Reads one decimal number at the start of text; nullopt when there is none.
std::optional<ParsedNumber> ParseDecimal(std::string_view text)
{
    std::size_t position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    const std::size_t mantissa_start = position;
    std::size_t digit_count = 0;
    bool seen_point = false;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (IsDigit(c)) {
            ++digit_count;
        } else if (c == '.' && !seen_point) {
            seen_point = true;
        } else {
            break;
        }
    }
    if (digit_count == 0) return std::nullopt;
    const std::string_view mantissa = text.substr(mantissa_start, position - mantissa_start);

    long long exponent = 0;
    if (position < text.size()) {
        const char letter = text[position];
        if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd') {
            std::size_t exponent_position = position + 1;
            bool exponent_negative = false;
            if (exponent_position < text.size() && (text[exponent_position] == '+' || text[exponent_position] == '-')) {
                exponent_negative = text[exponent_position] == '-';
                ++exponent_position;
            }
            const std::size_t exponent_digits_start = exponent_position;
            while (exponent_position < text.size() && IsDigit(text[exponent_position])) {
                exponent = std::min(exponent * 10 + (text[exponent_position] - '0'), kExponentLimit);
                ++exponent_position;
            }
            // A letter without digits is not part of the number: '1e' is 1.
            if (exponent_position > exponent_digits_start) {
                position = exponent_position;
                if (exponent_negative) exponent = -exponent;
            } else {
                exponent = 0;
            }
        }
    }

    // from_chars takes neither a '+' nor the 'D' letter: hand it a
    // normalised copy of the mantissa with the (bounded) exponent.
    std::string normalised(mantissa);
    normalised += 'e';
    normalised += std::to_string(exponent);
    double magnitude = 0.0;
    const auto [end, error] = std::from_chars(normalised.data(), normalised.data() + normalised.size(), magnitude);
    if (error == std::errc::result_out_of_range) {
        magnitude = DecimalMagnitude(mantissa, exponent) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    ParsedNumber parsed;
    parsed.value = negative ? -magnitude : magnitude;
    parsed.length = position;
    parsed.has_digits = true;
    return parsed;
}

std::optional<ParsedNumber> ParseNumber(std::string_view text)
{
    if (text.size() >= 2 && text[0] == '&') {
        const char letter = text[1];
        if (letter == 'H' || letter == 'h' || letter == 'O' || letter == 'o') return ParseRadixConstant(text);
        return std::nullopt;
    }
    return ParseDecimal(text);
}

template <typename Field>
Field Narrow(double value, const char* field_name)
{
    const double rounded = std::nearbyint(value);
    if (!(rounded >= static_cast<double>(std::numeric_limits<Field>::min()) &&
          rounded <= static_cast<double>(std::numeric_limits<Field>::max()))) {
        throw ConversionError(ConversionError::Fault::kOverflow,
                              std::string("overflow: ") + PlainDecimal(value) + " does not fit " + field_name);
    }
    return static_cast<Field>(rounded);
}

// A box's text as a failure quotes it: whole when short, else its start and
// its length, since a paste can hold tens of thousands of characters.
std::string Quoted(std::string_view text)
{
    constexpr std::size_t kQuotedLength = 40;
    if (text.size() <= kQuotedLength) return "'" + std::string(text) + "'";
    std::size_t cut = kQuotedLength;
    // Not inside a character of several bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    const auto characters =
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    return "'" + std::string(text.substr(0, cut)) + "...' (" + std::to_string(characters) + " characters)";
}

}  // namespace

double LeadingNumber(std::string_view text)
{
    std::string packed;
    packed.reserve(text.size());
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n') packed += c;
    }
    const std::optional<ParsedNumber> parsed = ParseNumber(packed);
    return parsed ? parsed->value : 0.0;
}

double StrictNumber(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        throw ConversionError(ConversionError::Fault::kNotANumber, "not a number: empty text");
    }
    const std::size_t last = text.find_last_not_of(' ');
    const std::string_view number = text.substr(first, last - first + 1);
    const std::optional<ParsedNumber> parsed = ParseNumber(number);
    if (!parsed || !parsed->has_digits || parsed->length != number.size()) {
        throw ConversionError(ConversionError::Fault::kNotANumber, "not a number: " + Quoted(text));
    }
    // A number too large for a double has no value to compute with: '+1'
    // on it would otherwise write "inf" into a box.
    if (std::isinf(parsed->value)) {
        throw ConversionError(ConversionError::Fault::kOverflow, "overflow: " + Quoted(text) + " is too large");
    }
    return parsed->value;
}

std::uint8_t ToByte(double value) { return Narrow<std::uint8_t>(value, "a byte"); }
std::int16_t ToInteger(double value) { return Narrow<std::int16_t>(value, "a 16-bit integer"); }
std::int32_t ToLong(double value) { return Narrow<std::int32_t>(value, "a 32-bit integer"); }

std::string IntegerDecimal(long long value)
{
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::string PlainDecimal(double value)
{
    if (value == 0.0) return "0";  // also -0
    std::array<char, 40> buffer{};
    // General format with 15 digits drops trailing zeros and the point, and
    // uses the exponent form only outside 1E-04 .. 1E+15.
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 15);
    std::string text(buffer.data(), result.ptr);
    std::replace(text.begin(), text.end(), 'e', 'E');
    return text;
}

std::string SignedDecimal(double value) { return value < 0.0 ? PlainDecimal(value) : " " + PlainDecimal(value); }

std::string ZeroPadded(long long value, int digits)
{
    const bool negative = value < 0;
    // Through the unsigned type so that the most negative value has a magnitude.
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude);
    const auto length = static_cast<int>(result.ptr - buffer.data());
    std::string text;
    if (negative) text += '-';
    if (digits > length) text.append(static_cast<std::size_t>(digits - length), '0');
    text.append(buffer.data(), result.ptr);
    return text;
}

std::string ClockText(double date)
{
    constexpr double kSecondsPerDay = 86400.0;
    const double fraction = std::fabs(std::fmod(date, 1.0));
    const double rounded = std::isfinite(fraction) ? std::round(fraction * kSecondsPerDay) : 0.0;
    const long seconds_of_day = static_cast<long>(rounded) % 86400;
    const long hours = seconds_of_day / 3600;
    const long minutes = seconds_of_day / 60 % 60;
    const long seconds = seconds_of_day % 60;
    const auto two_digits = [](long value, char* out) {
        out[0] = static_cast<char>('0' + value / 10);
        out[1] = static_cast<char>('0' + value % 10);
    };
    std::string text = "00:00:00";
    two_digits(hours, &text[0]);
    two_digits(minutes, &text[3]);
    two_digits(seconds, &text[6]);
    return text;
}

}  // namespace telk
