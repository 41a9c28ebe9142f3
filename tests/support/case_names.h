// Names of parameterised cases, stable from build to build and readable in
// a test list: a case's description with each word capitalised and
// everything but letters and digits left out ("decoder at 0x88" gives
// "DecoderAt0x88").
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace vextest {

inline std::string CaseName(const std::string& description)
{
    std::string name;
    bool wordStart = true;
    for (const char c : description) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(u)) : c;
        wordStart = false;
    }
    return name;
}

// The name generator of a table whose rows describe themselves in a member
// `name`.
struct ByName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return CaseName(info.param.name);
    }
};

}  // namespace vextest
