/*
 * Gathers debug strings into one process-wide text buffer and optionally copies them to a stream.
 * The writer, the reader, the clear and the echo setting share one object and take its mutex, so
 * strings from concurrent threads are appended whole.
 */
#include "sim/win32/debugger.h"

#include <mutex>

#include "platform/win32.h"

namespace vexsim::win32 {
namespace {

struct Debugger {
    std::mutex lock;
    std::string text;
    std::FILE *echo = nullptr;
};

Debugger &TheDebugger() {
    static Debugger debugger;
    return debugger;
}

}  // namespace

std::string DebuggerOutput() {
    Debugger &d = TheDebugger();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.text;
}

void ClearDebuggerOutput() {
    Debugger &d = TheDebugger();
    std::lock_guard<std::mutex> guard(d.lock);
    d.text.clear();
}

// The stream is borrowed, not closed here, so it must stay open until another call replaces it.
void SetDebuggerEcho(std::FILE *stream) {
    Debugger &d = TheDebugger();
    std::lock_guard<std::mutex> guard(d.lock);
    d.echo = stream;
}

}  // namespace vexsim::win32

extern "C" VOID WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    if (lpOutputString == nullptr) return;
    auto &d = vexsim::win32::TheDebugger();
    std::lock_guard<std::mutex> guard(d.lock);
    d.text += lpOutputString;
    if (d.echo != nullptr) {
        std::fputs(lpOutputString, d.echo);
        std::fflush(d.echo);
    }
}
