// A directory of a test's own under the system's temporary directory,
// removed with what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace petest {

class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    // Writes the file `name` and returns its path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::string path_;
};

}  // namespace petest
