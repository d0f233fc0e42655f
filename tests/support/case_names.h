// Names for value-parameterised cases. ctest names are built from them, so
// they must be stable from build to build: made from the case's printed
// description (its PrintTo), never from its bytes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace telk::testing {

// Letters and digits kept; every other run of characters becomes one '_'.
inline std::string CaseName(std::string_view description)
{
    std::string name;
    for (const char c : description) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "empty" : name;
}

// A name generator for INSTANTIATE_TEST_SUITE_P: the case as PrintTo shows it.
struct PrintedCaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return CaseName(::testing::PrintToString(info.param));
    }
};

}  // namespace telk::testing
