// The in and out instructions of a mapped image's code, carried out on the
// simulated I/O port bus. On the platform a user-mode library reaches the
// graphics chip's ports with these instructions, which the system's
// virtual machine manager lets through; here the processor refuses them,
// and the platform's handler of that fault performs the byte access on the
// port bus and steps past the instruction. A fault anywhere else is left to
// the handler that was there before.
#pragma once

namespace vexsim::pe {

// Installs the handler once for the process; does nothing on a build that
// cannot run image code.
void InstallPortTrap();

}  // namespace vexsim::pe
