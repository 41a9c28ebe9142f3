// The frame rate a capture asks for, as the board gives it: the port's
// 60000/1001 fields a second over a whole number of fields a frame. The
// rates answer to their round names too (30 is 30000/1001), as NTSC rates
// do; another rate is taken as the nearest the board gives, with a warning
// that names both.
#pragma once

#include <string>

namespace vexsim::tool {

struct RateChoice {
    unsigned fields = 0;   // a frame's fields; 0 with an error
    std::string error;     // a usage error, from what the user typed
    std::string warning;   // the rate typed is not one the board gives
};

// `typed`: the --fps value as written. `woven`: the frame is taller than a
// field, so two fields of one source frame make it and it takes an even
// number.
RateChoice ChooseRate(const std::string& typed, bool woven);

// The fewest and most fields a frame spans (59.94 to 0.1 frames a second).
inline constexpr unsigned kFewestFields = 1;
inline constexpr unsigned kMostFields = 599;

}  // namespace vexsim::tool
