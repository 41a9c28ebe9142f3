// The VMI data-move library as an application uses it: loaded with the
// port service behind it, one of its operations called, and what the
// service and the serial device behind the graphics chip received.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vexsim::tool {

// Why the operation and its arguments are wrong; empty when they are right:
// dma-start FIRST SECOND, dma-pause, dma-resume, dma-abort, read-reg REG,
// write-reg REG VALUE, callback FIRST SECOND THIRD, set-amode FIRST SECOND,
// set-vmode FIRST SECOND.
std::string CheckVmiOperation(const std::string& operation, const std::vector<std::string>& args);

// Loads the library, calls the operation and prints its result, then the
// service's requests and the serial words; empty on success, else why the
// library could not be used. When the operation's result or the service
// says it failed, `failure` says so.
std::string RunVmi(const std::string& library, const std::string& operation,
                   const std::vector<std::string>& args, bool asJson, std::ostream& out,
                   std::string* failure);

}  // namespace vexsim::tool
