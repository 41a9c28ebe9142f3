// The board's installer INF, install/vexcap.inf, built into the platform:
// the board that tests, vexsim and the benchmarks install unless they
// change its values (inf_edit.h).
#pragma once

#include <string_view>

namespace vexsim::board {

std::string_view DefaultInf();

}  // namespace vexsim::board
