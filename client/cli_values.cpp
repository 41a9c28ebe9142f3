/*
 * Parses command-line numbers, rates and sizes strictly and wraps the parsers as CLI11 validators.
 * The parsers return an empty string on success or an error text, which is also what a validator
 * has to return, so the wrappers pass it straight on. ParseRate and ParseSize split their text and
 * leave the parts to ParseInteger or ParseReal. The output value is written only on success, so a
 * caller's default survives an error.
 */
#include "client/cli_values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace vexsim::tool {
namespace {

template <typename Number>
std::string Range(Number min, Number max)
{
    std::ostringstream text;
    text << "from " << min << " to " << max;
    return text.str();
}

}  // namespace

std::string ParseInteger(const std::string& text, long long min, long long max,
                         long long* value)
{
    // The prefix needs a digit after it to count: a bare 0x is read as decimal, stops at the x and
    // is refused. Base 10 is forced otherwise, so 010 is ten and not octal eight.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    // The strto functions skip leading blanks by themselves, so blanks are searched for
    // separately; the end pointer catches trailing characters.
    if (text.empty() || *end != '\0' || text.find_first_of(" \t") != std::string::npos)
        return text + " is not a whole number";
    // On overflow strtoll returns the type's limit, which could pass as in range when max is that
    // limit, so errno is checked too.
    if (errno == ERANGE || parsed < min || parsed > max)
        return text + " is not " + Range(min, max);
    *value = parsed;
    return {};
}

std::string ParseReal(const std::string& text, double min, double max, double* value)
{
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || text.find_first_of(" \t") != std::string::npos)
        return text + " is not a number";
    // strtod accepts inf and nan and turns an overflow into infinity. A nan would slip through the
    // range check below, because both of its comparisons are false.
    if (!std::isfinite(parsed))
        return text + " is not a finite number";
    if (parsed < min || parsed > max)
        return text + " is not " + Range(min, max);
    *value = parsed;
    return {};
}

std::string ParseRate(const std::string& text, double min, double max, double* value)
{
    const size_t slash = text.find('/');
    double parsed = 0;
    if (slash == std::string::npos) {
        // The wide range here only rules out negative and non-finite numbers; the caller's limits
        // are applied below, to both forms alike.
        if (std::string error = ParseReal(text, 0, 1e300, &parsed); !error.empty())
            return error;
    } else {
        // A denominator from 1 up excludes division by zero. For 30000/1001 the two parts give
        // about 29.97.
        long long numerator = 0, denominator = 0;
        if (!ParseInteger(text.substr(0, slash), 0, 4294967295LL, &numerator).empty() ||
            !ParseInteger(text.substr(slash + 1), 1, 4294967295LL, &denominator).empty())
            return text + " is not a rate (a number, or whole numbers N/D)";
        parsed = static_cast<double>(numerator) / static_cast<double>(denominator);
    }
    if (parsed < min || parsed > max)
        return text + " is not " + Range(min, max);
    *value = parsed;
    return {};
}

std::string ParseSize(const std::string& text, Size* size)
{
    const size_t x = text.find('x');
    long long width = 0, height = 0;
    if (x == std::string::npos || !ParseInteger(text.substr(0, x), 1, 65535, &width).empty() ||
        !ParseInteger(text.substr(x + 1), 1, 65535, &height).empty())
        return text + " is not a size WIDTHxHEIGHT (whole numbers from 1 to 65535)";
    size->width = static_cast<int>(width);
    size->height = static_cast<int>(height);
    return {};
}

CLI::Validator IntegerIn(long long min, long long max)
{
    return CLI::Validator(
        [min, max](std::string& text) {
            long long value = 0;
            std::string error = ParseInteger(text, min, max, &value);
            // The text is changed in place, so 0x10 goes on to the option as 16.
            if (error.empty())
                text = std::to_string(value);  // as the option converts it
            return error;
        },
        "INT " + Range(min, max));
}

CLI::Validator RealIn(double min, double max)
{
    return CLI::Validator(
        [min, max](std::string& text) {
            double value = 0;
            return ParseReal(text, min, max, &value);
        },
        "NUMBER " + Range(min, max));
}

CLI::Validator RateValue()
{
    return CLI::Validator(
        [](std::string& text) {
            double value = 0;
            // HUGE_VAL leaves the rate without an upper limit here, and zero passes.
            return ParseRate(text, 0, HUGE_VAL, &value);
        },
        "RATE");
}

CLI::Validator SizeValue()
{
    return CLI::Validator(
        [](std::string& text) {
            Size size;
            return ParseSize(text, &size);
        },
        "WIDTHxHEIGHT");
}

CLI::Validator Plain(CLI::Validator check)
{
    check.description("");
    return check;
}

}  // namespace vexsim::tool
