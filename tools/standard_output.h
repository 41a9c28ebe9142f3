// Standard output as the tool writes it: each line goes out as soon as it
// is complete, so that a reader of a pipe sees it at once, and every write
// is checked, so that a full disk or a reader gone is an error rather than
// a silent loss.
#pragma once

#include <string>

namespace vexsim::tool {

// From now on std::cout writes through it.
void CheckStandardOutput();
// Empty, or why a write to standard output failed.
std::string StandardOutputError();
// What is left written out and standard output closed: empty, or why
// that or an earlier write failed.
std::string CloseStandardOutput();

}  // namespace vexsim::tool
