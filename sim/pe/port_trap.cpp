#include "sim/pe/port_trap.h"

#include <mutex>

#if defined(__i386__)
#include <signal.h>
#include <ucontext.h>

#include <cstdint>

#include "platform/ports.h"
#include "sim/pe/image.h"
#endif

namespace vexsim::pe {

#if defined(__i386__)
namespace {

constexpr uint8_t kInFromDx = 0xEC;   // in al, dx
constexpr uint8_t kOutToDx = 0xEE;    // out dx, al
constexpr uint8_t kInFromImm = 0xE4;  // in al, imm8
constexpr uint8_t kOutToImm = 0xE6;   // out imm8, al

struct sigaction previousAction;

// The byte forms, the ones a byte port bus answers; anything else is not
// an access this platform carries out.
bool Emulate(ucontext_t* context)
{
    greg_t* registers = context->uc_mcontext.gregs;
    const auto* code = reinterpret_cast<const uint8_t*>(registers[REG_EIP]);
    if (!IsInImage(code))
        return false;
    const auto dx = static_cast<unsigned short>(registers[REG_EDX] & 0xFFFF);
    const auto al = static_cast<int>(registers[REG_EAX] & 0xFF);
    switch (code[0]) {
    case kInFromDx:
        registers[REG_EAX] = (registers[REG_EAX] & ~0xFF) | _inp(dx);
        registers[REG_EIP] += 1;
        return true;
    case kOutToDx:
        _outp(dx, al);
        registers[REG_EIP] += 1;
        return true;
    case kInFromImm:
        registers[REG_EAX] = (registers[REG_EAX] & ~0xFF) | _inp(code[1]);
        registers[REG_EIP] += 2;
        return true;
    case kOutToImm:
        _outp(code[1], al);
        registers[REG_EIP] += 2;
        return true;
    default:
        return false;
    }
}

void OnFault(int, siginfo_t*, void* context)
{
    if (Emulate(static_cast<ucontext_t*>(context)))
        return;
    // Not a port access of an image: the faulting instruction runs again
    // under the handler that was there before, which reports it.
    sigaction(SIGSEGV, &previousAction, nullptr);
}

}  // namespace

void InstallPortTrap()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action = {};
        action.sa_sigaction = OnFault;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &previousAction);
    });
}

#else

void InstallPortTrap() {}

#endif

}  // namespace vexsim::pe
