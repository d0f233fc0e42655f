// Tables of cases for the field conversions: the two readings of box texts,
// the narrowings with their ties and overflows, and the number and clock texts.
#include "conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace telk {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ReadCase {
    std::string text;
    double expected;
};

void ExpectSameNumber(double expected, double actual)
{
    if (std::isinf(expected)) {
        EXPECT_EQ(expected, actual);
    } else {
        EXPECT_DOUBLE_EQ(expected, actual);
    }
}

TEST(LeadingNumber, ReadsTheLongestLeadingNumber)
{
    const std::vector<ReadCase> cases = {
        {" 1 2 3", 123}, {"4.6", 4.6},   {"", 0},    {"&H10", 16}, {"1e2", 100}, {"24 and 57", 24}, {"12abc", 12},
        {"abc", 0},      {"-", 0},       {"+", 0},   {".", 0},     {".5", 0.5},  {"5.", 5},         {"-7", -7},
        {"+7", 7},       {"1.2.3", 1.2}, {"--1", 0}, {"007", 7},   {"-&H10", 0}, {"&", 0},          {"&X1", 0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("text '" + text + "'");
        ExpectSameNumber(expected, LeadingNumber(text));
    }
}

TEST(LeadingNumber, DropsBlanksTabsAndLineFeedsButNotCarriageReturns)
{
    const std::vector<ReadCase> cases = {
        {"\t1\t2", 12}, {"1\n2", 12}, {" - 4 . 5 ", -4.5}, {"1 e 2", 100}, {"1\r2", 1}, {"\r12", 0}, {"& H 1 0", 16},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("text '" + text + "'");
        ExpectSameNumber(expected, LeadingNumber(text));
    }
}

TEST(LeadingNumber, ReadsHexadecimalAndOctalConstantsBySize)
{
    const std::vector<ReadCase> cases = {
        // One to four hexadecimal digits: 16-bit signed.
        {"&HFFFF", -1},
        {"&H8000", -32768},
        {"&H7FFF", 32767},
        {"&hff", 255},
        {"&HF", 15},
        // Five to eight: 32-bit signed, leading zeros counting as digits.
        {"&H0FFFF", 65535},
        {"&H10000", 65536},
        {"&HFFFFFFFF", -1},
        {"&H80000000", -2147483648.0},
        {"&H7FFFFFFF", 2147483647},
        // More than eight keep the low 32 bits.
        {"&H100000010", 16},
        {"&H1FFFFFFFF", -1},
        {"&H1234567890ABCDEF01234567", 0x1234567},
        // Octal: up to 177777 is 16-bit signed, beyond is 32-bit signed.
        {"&O17", 15},
        {"&o177777", -1},
        {"&O100000", -32768},
        {"&O200000", 65536},
        {"&O37777777777", -1},
        // No digit, or the first non-digit ends the constant.
        {"&H", 0},
        {"&HG", 0},
        {"&O8", 0},
        {"&O78", 7},
        {"&H1F.5", 31},
        {"&H10e2", 0x10E2},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("text '" + text + "'");
        ExpectSameNumber(expected, LeadingNumber(text));
    }
}

TEST(LeadingNumber, ReadsExponentLettersOnlyWhenDigitsFollow)
{
    const std::vector<ReadCase> cases = {
        {"1E2", 100},   {"1e2", 100},     {"1D2", 100},  {"1d2", 100},  {"1e+2", 100},
        {"1e-2", 0.01}, {"2.5D-1", 0.25}, {"1e", 1},     {"1e+", 1},    {"1e-x", 1},
        {"1ex", 1},     {"1e2.5", 100},   {"-.5e1", -5}, {"1E02", 100}, {"e2", 0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("text '" + text + "'");
        ExpectSameNumber(expected, LeadingNumber(text));
    }
}

TEST(LeadingNumber, SaturatesHugeAndTinyValues)
{
    const std::string thousands_of_digits = "1" + std::string(2999, '0');
    const std::string tiny_fraction = "0." + std::string(3000, '0') + "1";
    const std::string long_exact = "1" + std::string(300, '0') + "." + std::string(2000, '0');
    const std::vector<ReadCase> cases = {
        {"1e999", kInfinity},
        {"-1e999", -kInfinity},
        {"1e-999", 0},
        {"0e999999", 0},
        {"1e99999999999999999999999", kInfinity},
        {"1e-99999999999999999999999", 0},
        {thousands_of_digits, kInfinity},
        {tiny_fraction, 0},
        {long_exact, 1e300},
        {tiny_fraction + "e3005", 1e4},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("text of " + std::to_string(text.size()) + " characters");
        ExpectSameNumber(expected, LeadingNumber(text));
    }
}

TEST(StrictNumber, AcceptsOneNumberBetweenBlanks)
{
    const std::vector<ReadCase> cases = {
        {" 12 ", 12}, {"12", 12},   {"  -4.5  ", -4.5}, {"+7", 7},      {".5", 0.5}, {"5.", 5},
        {"1e2", 100}, {"1D2", 100}, {"&HFFFF", -1},     {" &O17 ", 15}, {"-0", 0},   {"1e-999", 0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("text '" + text + "'");
        ExpectSameNumber(expected, StrictNumber(text));
    }
}

TEST(StrictNumber, RejectsAnythingButOneNumber)
{
    const std::vector<std::string> cases = {
        "",       "   ",
        "12abc",  "abc",
        "-",      "+",
        ".",      "&",
        "&H",     "&HG",
        "1 2",    "- 1",
        "\t12",   "12\t",
        "12\n",   "\r12",
        "1e",     "1e+",
        "1.2.3",  "a12",
        "--1",    "&H1 0",
        "1,5",    "1e999",
        "-1e999", std::string(400, '9'),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE("text '" + text + "'");
        EXPECT_THROW(StrictNumber(text), ConversionError);
    }
}

struct NarrowCase {
    double value;
    std::optional<long long> expected;  // nullopt: conversion error
};

template <typename Narrow>
void CheckNarrowing(const std::vector<NarrowCase>& cases, Narrow narrow)
{
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE("value " + std::to_string(value));
        if (expected) {
            EXPECT_EQ(*expected, static_cast<long long>(narrow(value)));
        } else {
            EXPECT_THROW(narrow(value), ConversionError);
        }
    }
}

TEST(Narrowing, ToByteRoundsHalfToEvenWithinZeroTo255)
{
    CheckNarrowing({{255.4, 255},
                    {255.5, std::nullopt},
                    {254.5, 254},
                    {-0.4, 0},
                    {-0.5, 0},
                    {-0.6, std::nullopt},
                    {0.5, 0},
                    {1.5, 2},
                    {2.5, 2},
                    {3.5, 4},
                    {256, std::nullopt},
                    {kNaN, std::nullopt},
                    {kInfinity, std::nullopt},
                    {-kInfinity, std::nullopt}},
                   ToByte);
}

TEST(Narrowing, ToIntegerRoundsHalfToEvenWithinSixteenBits)
{
    CheckNarrowing({{32767.4, 32767},
                    {32767.5, std::nullopt},
                    {32766.5, 32766},
                    {-32768.5, -32768},
                    {-32767.5, -32768},
                    {-32768.6, std::nullopt},
                    {-32769, std::nullopt},
                    {kNaN, std::nullopt},
                    {1e300, std::nullopt}},
                   ToInteger);
}

TEST(Narrowing, ToLongRoundsHalfToEvenWithinThirtyTwoBits)
{
    CheckNarrowing({{2147483647.4, 2147483647},
                    {2147483647.5, std::nullopt},
                    {2147483646.5, 2147483646},
                    {-2147483648.5, -2147483648LL},
                    {-2147483648.6, std::nullopt},
                    {-2147483649.0, std::nullopt},
                    {kNaN, std::nullopt},
                    {-kInfinity, std::nullopt}},
                   ToLong);
}

struct TextCase {
    std::string expected;
    std::string actual;
};

void CheckTexts(const std::vector<TextCase>& cases)
{
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(cases[i].expected, cases[i].actual);
    }
}

TEST(PlainDecimal, ShowsIntegersInFull)
{
    CheckTexts({{"16", PlainDecimal(16)},
                {"0", PlainDecimal(0)},
                {"-5", PlainDecimal(-5)},
                {"256", PlainDecimal(std::uint8_t{255} + 1)},
                {"255", PlainDecimal(std::uint8_t{255})},
                {"-32768", PlainDecimal(std::int16_t{-32768})},
                {"-2147483648", PlainDecimal(std::numeric_limits<std::int32_t>::min())},
                {"-9223372036854775808", PlainDecimal(std::numeric_limits<long long>::min())}});
}

TEST(PlainDecimal, ShowsDoublesWithAtMostFifteenSignificantDigits)
{
    CheckTexts({{"3", PlainDecimal(3.0)},
                {"2.5", PlainDecimal(2.5)},
                {"256", PlainDecimal(256.0)},
                {"0.3", PlainDecimal(0.1 + 0.2)},
                {"-5", PlainDecimal(-5.0)},
                {"0", PlainDecimal(-0.0)},
                {"0.333333333333333", PlainDecimal(1.0 / 3.0)},
                {"0.666666666666667", PlainDecimal(2.0 / 3.0)},
                {"123456789012345", PlainDecimal(123456789012345.0)},
                {"1E+15", PlainDecimal(1e15)},
                {"1E+20", PlainDecimal(1e20)},
                {"-1.5E+20", PlainDecimal(-1.5e20)},
                {"0.0001", PlainDecimal(0.0001)},
                {"1E-05", PlainDecimal(0.00001)},
                {"1.5E-07", PlainDecimal(1.5e-7)}});
}

TEST(SignedDecimal, PutsABlankWhereThePlusSignWouldStand)
{
    CheckTexts({{" 68", SignedDecimal(68)},
                {" 0", SignedDecimal(0)},
                {"-5", SignedDecimal(-5)},
                {" 255", SignedDecimal(std::uint8_t{255})},
                {" 2.5", SignedDecimal(2.5)},
                {" 0", SignedDecimal(-0.0)},
                {"-0.3", SignedDecimal(-(0.1 + 0.2))}});
}

TEST(ZeroPadded, PadsDigitsAfterTheSign)
{
    CheckTexts({{"00004", ZeroPadded(4, 5)},
                {"007", ZeroPadded(7, 3)},
                {"123456", ZeroPadded(123456, 5)},
                {"-00005", ZeroPadded(-5, 5)},
                {"-123456", ZeroPadded(-123456, 5)},
                {"000", ZeroPadded(0, 3)},
                {"0", ZeroPadded(0, 0)},
                {"-9223372036854775808", ZeroPadded(std::numeric_limits<long long>::min(), 5)}});
}

double At(int hours, int minutes, double seconds) { return (hours * 3600 + minutes * 60 + seconds) / 86400.0; }

TEST(ClockText, ShowsTheTimeOfDayToTheNearestSecond)
{
    CheckTexts({{"00:00:00", ClockText(0)},
                {"12:00:00", ClockText(0.5)},
                {"18:00:00", ClockText(0.75)},
                {"09:05:03", ClockText(At(9, 5, 3))},
                {"14:03:27", ClockText(45000 + At(14, 3, 27))},
                {"23:59:59", ClockText(At(23, 59, 59))},
                {"23:59:59", ClockText(At(23, 59, 59.4))},
                {"00:00:00", ClockText(At(23, 59, 59.6))},
                {"00:00:00", ClockText(std::nextafter(1.0, 0.0))},
                {"00:00:01", ClockText(At(0, 0, 0.5))},
                {"06:00:00", ClockText(-1.25)},
                {"18:00:00", ClockText(-0.75)},
                {"00:00:00", ClockText(kNaN)},
                {"00:00:00", ClockText(kInfinity)}});
}

}  // namespace
}  // namespace telk
