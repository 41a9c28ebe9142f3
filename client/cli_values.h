// Values on the command line, parsed strictly so that an error says what
// is wrong with the value: not a number, not finite, out of range.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace vexsim::tool {

// Each returns empty on success, else why `text` is not such a value.
// A whole number: decimal, or hexadecimal after 0x.
std::string ParseInteger(const std::string& text, long long min, long long max,
                         long long* value);
// A finite real number.
std::string ParseReal(const std::string& text, double min, double max, double* value);

// A rate: a number, or a ratio of whole numbers (30000/1001).
std::string ParseRate(const std::string& text, double min, double max, double* value);

struct Size {
    int width = 0;
    int height = 0;
};
// WIDTHxHEIGHT, both whole numbers from 1.
std::string ParseSize(const std::string& text, Size* size);

// Option checks that give those errors.
CLI::Validator IntegerIn(long long min, long long max);
CLI::Validator RealIn(double min, double max);
CLI::Validator RateValue();
CLI::Validator SizeValue();
// The check without its own text in the help, where the option's type
// name shows its range ("0..255").
CLI::Validator Plain(CLI::Validator check);

}  // namespace vexsim::tool
