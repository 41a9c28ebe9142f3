// A text value of the board's driver key, as the installer wrote it.
#pragma once

#include <string>

#include "platform/kernel.h"

namespace vexsim::board {

// The value `name` of `key` without its terminator; empty when absent, not
// text, or when its record does not fit in `recordBytes`.
std::u16string ReadKeyText(HANDLE key, const char16_t* name, size_t recordBytes);

}  // namespace vexsim::board
