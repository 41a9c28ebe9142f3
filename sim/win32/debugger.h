// The debugger that user-mode code writes to with OutputDebugStringA.
// Everything written is kept until cleared, and can also be echoed to a
// stream as it arrives (the command-line front prints it that way).
#ifndef VEX_SIM_WIN32_DEBUGGER_H
#define VEX_SIM_WIN32_DEBUGGER_H

#include <cstdio>
#include <string>

namespace vexsim::win32 {

// All text written since the last clear, exactly as the callers passed it.
std::string DebuggerOutput();
void ClearDebuggerOutput();

// Also write each string to `stream` as it arrives; nullptr stops echoing.
void SetDebuggerEcho(std::FILE *stream);

}  // namespace vexsim::win32

#endif
