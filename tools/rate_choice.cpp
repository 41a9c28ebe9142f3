/*
 * Turns the text of --fps into a whole number of fields a frame, or into a usage error. ChooseRate
 * parses the text, refuses rates outside the board's range, then has Nearest pick a field count
 * and Names decide whether the rate typed is that count's rate. A rate that matches no count is
 * still taken, at the nearest one, with a warning.
 */
#include "tools/rate_choice.h"

#include <cmath>
#include <sstream>

#include "client/catalogue.h"
#include "client/cli_values.h"
#include "client/y4m.h"

namespace vexsim::tool {
namespace {

// How far a rate typed may be from one the board gives and still name it:
// a round NTSC name is 1001/1000 of its rate; neighbouring rates are at
// least 1/599 apart.
constexpr double kSameRate = 0.0015;

std::string Fps(double fps)
{
    std::ostringstream text;
    text.precision(4);
    text << fps;
    return text.str();
}

std::string RateText(unsigned fields)
{
    const FrameRate rate = RateOfFields(fields);
    return Fps(rate.PerSecond()) + " (" + rate.Text() + ", " + std::to_string(fields) +
           (fields == 1 ? " field" : " fields") + " a frame)";
}

bool Names(double fps, unsigned fields)
{
    const double rate = RateOfFields(fields).PerSecond();
    return std::fabs(fps - rate) <= kSameRate * rate;
}

// The nearest rate the board gives, of fields a multiple of `step`.
unsigned Nearest(double fps, unsigned step)
{
    const double fieldRate = RateOfFields(1).PerSecond();
    // Rounding the quotient down gives the faster neighbour: for 30, 59.94 / 30 = 1.998, so below
    // is 1 and above is 2. 59.94 is 29.94 away and 29.97 is 0.03 away, so 2 is taken. fps must be
    // above zero, which the range checks in ChooseRate ensure.
    unsigned below = static_cast<unsigned>(fieldRate / fps) / step * step;
    // A rate of 60 gives a quotient of 0, which is no field count, so the smallest multiple of
    // step is used.
    if (below < step)
        below = step;
    const unsigned most = kMostFields / step * step;
    if (below >= most)
        return most;
    const unsigned above = below + step;  // the lower rate
    const double fast = RateOfFields(below).PerSecond() - fps;
    const double slow = fps - RateOfFields(above).PerSecond();
    return fast <= slow ? below : above;
}

}  // namespace

RateChoice ChooseRate(const std::string& typed, bool woven)
{
    RateChoice choice;
    double fps = 0;
    if (std::string error = ParseRate(typed, 0, 1e300, &fps); !error.empty()) {
        choice.error = "--fps: " + error;
        return choice;
    }
    const std::string given = "--fps " + typed;
    // The tolerance lets a round name through at the edge of the range: 60 is below 59.94 * 1.0015
    // = 60.03.
    if (fps > RateOfFields(kFewestFields).PerSecond() * (1 + kSameRate)) {
        choice.error = given + ": the board gives at most " + RateText(kFewestFields);
        return choice;
    }
    if (fps < RateOfFields(kMostFields).PerSecond() * (1 - kSameRate)) {
        choice.error = given + ": the board gives at least " + RateText(kMostFields);
        return choice;
    }
    const unsigned nearest = Nearest(fps, 1);
    if (Names(fps, nearest) && (!woven || nearest % 2 == 0)) {
        choice.fields = nearest;
        return choice;
    }
    // The rate exists but its count is odd and the frame is woven: 20 names 3 fields (19.98). It
    // is refused, not moved to another rate.
    if (Names(fps, nearest)) {
        choice.error = given + " gives " + std::to_string(nearest) +
                       " fields a frame, and a frame taller than a field (" +
                       std::to_string(kFieldLines) +
                       " lines) takes an even number: take 29.97 divided by a whole number "
                       "(29.97, 14.99, 9.99, ...)";
        return choice;
    }
    choice.fields = Nearest(fps, woven ? 2 : 1);
    choice.warning = given + " is not a rate the board gives (59.94 fields a second over a whole "
                             "number of fields a frame" +
                     std::string(woven ? ", an even number above 240 lines" : "") +
                     "): taking the nearest, " + RateText(choice.fields);
    return choice;
}

}  // namespace vexsim::tool
