// The system modules a PE image may import from, as the simulated platform
// provides them: ntoskrnl.exe and hal.dll (the kernel services), stream.sys
// (the stream class host), dxapi.sys (DirectDraw's kernel interface),
// kernel32.dll and user32.dll (the user-mode services). Each export is the
// platform's own implementation, called directly with the platform's
// calling convention. An export's ordinal is its position in its module's
// table, from 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexsim::pe {

// Null when the module (any letter case) or the function is not provided.
const void* ResolveSystemImport(std::string_view module, std::string_view name, uint32_t ordinal);

// The names a module exports, in ordinal order; empty for an unknown one.
std::vector<std::string> SystemModuleExports(std::string_view module);

}  // namespace vexsim::pe
