// Where an output of the tool goes. A regular file, or a path that does
// not exist yet, is written into an unnamed file in its folder and put in
// place under the name when complete, so that a failed run, however it
// ends, leaves nothing half-written and no temporary behind (a file
// replaced keeps its permissions, owner and group). A file this user may
// not write is refused, as the shell refuses it (root may, as with cp). A
// symbolic link is followed: the same holds for its target, and the link
// stays. Standard output ("-", or a name of the file it is, such as
// /dev/stdout), devices and pipes are written straight, never replaced.
#pragma once

#include <unistd.h>

#include <string>

namespace vexsim::tool {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Discards what was not committed.
    ~OutputFile();

    // Empty on success, else "cannot write PATH: reason".
    std::string Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    bool IsStandardOutput() const { return fd_ == STDOUT_FILENO; }

    // Buffered; false once a write has failed (Error() says why).
    bool Write(const void* data, size_t size);
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    // Writes out what is buffered and puts a temporary file in place;
    // empty on success, else why it failed (then nothing is left).
    std::string Commit();
    // Removes a temporary file; what went straight out stays.
    void Discard();
    const std::string& Error() const { return error_; }

private:
    bool Flush();
    std::string Failure(const std::string& reason) const;

    std::string PutInPlace();
    std::string CopyIntoTarget();

    std::string path_;       // as the user named it
    std::string target_;     // the file it names, links followed
    bool unnamed_ = false;   // written into an unnamed file of the folder
    std::string temporary_;  // a named temporary, where the folder has no unnamed files
    bool copyInto_ = false;  // the file replaced keeps an owner this user cannot give
    int fd_ = -1;
    std::string buffer_;
    std::string error_;  // of the first failed write
};

// One text per file an output path names, so that two names of the same
// file compare equal ("-" names standard output's file); empty for a
// character device, which any number of outputs may share.
std::string OutputIdentity(const std::string& path);

}  // namespace vexsim::tool
