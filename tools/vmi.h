// The VMI data-move library as an application uses it: loaded with the
// port service behind it, one of its operations called, and what the
// service and the serial device behind the graphics chip received.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vexsim::tool {

// The operation names `RunVmi` takes, with their argument counts:
// dma-start FIRST SECOND, dma-pause, dma-resume, dma-abort, read-reg REG,
// write-reg REG VALUE, callback FIRST SECOND THIRD, set-amode FIRST SECOND,
// set-vmode FIRST SECOND.
std::vector<std::string> VmiOperationNames();
// Why the operation and its arguments are wrong; empty when they are right.
std::string CheckVmiOperation(const std::string& operation, const std::vector<std::string>& args);

// Loads the library, calls the operation and prints its result, then the
// service's requests and the serial words; empty on success, else why the
// library could not be used.
std::string RunVmi(const std::string& library, const std::string& operation,
                   const std::vector<std::string>& args, bool asJson, std::ostream& out);

}  // namespace vexsim::tool
