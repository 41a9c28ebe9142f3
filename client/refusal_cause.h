// Why the driver refused a board, from what the platform saw of its start.
#pragma once

#include <string>

#include "sim/board/board.h"

namespace vexsim::tool {

// The identity the decoder answered, a bus address no chip acknowledged, a
// provider that could not be opened, or a bus the driver never used (with
// the board text's missing I2cAddress value when that is why).
std::string RefusalCause(board::Board& board, const std::string& boardText);

}  // namespace vexsim::tool
