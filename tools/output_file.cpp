/*
 * Sends an output's bytes either straight to a descriptor or through a temporary file that takes
 * the final name at the end. Open decides which, and a non-empty temporary_ records the second
 * case. Write gathers bytes and Flush passes them on in large pieces; the first failure stays in
 * error_ and makes later writes fail. Commit must end a successful run, since Discard, which the
 * destructor calls, removes a temporary file still in place.
 */
#include "tools/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexsim::tool {
namespace {

constexpr size_t kBufferBytes = 1 << 20;

std::string Folder(const std::string& path)
{
    // "a/b" gives "a", "/b" gives "/" and "b" gives ".".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names with its links followed; for a link to a file
// that does not exist yet, where the link points.
std::string Resolved(const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    // readlink adds no terminator, so its length sets the end of the text. A relative target
    // counts from the link's folder: "out/l" pointing to "x" gives "out/x".
    const ssize_t length = readlink(path.c_str(), resolved, sizeof resolved - 1);
    if (length <= 0)
        return path;
    const std::string target(resolved, static_cast<size_t>(length));
    return target[0] == '/' ? target : Folder(path) + "/" + target;
}

// The permissions a new file gets: 0666 less the process's umask.
mode_t NewFileMode()
{
    // The mask can only be read by setting another, so it is put back at once. A mask of 022 gives
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile()
{
    Discard();
}

std::string OutputFile::Failure(const std::string& reason) const
{
    return "cannot write " + (path_ == "-" ? std::string("standard output") : path_) + ": " +
           reason;
}

std::string OutputFile::Open(const std::string& path)
{
    path_ = path;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return {};
    }
    // lstat looks at the link itself; renaming onto the resolved target later leaves the link in
    // place.
    struct stat link;
    const bool isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    target_ = isLink ? Resolved(path) : path;
    struct stat info;
    const bool exists = stat(target_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        return Failure("it is a folder");
    // The same device and inode mean the same file, whatever its name. Renaming a new file over it
    // would part the name from what standard output writes.
    struct stat standardOutput;
    if (exists && fstat(STDOUT_FILENO, &standardOutput) == 0 &&
        info.st_dev == standardOutput.st_dev && info.st_ino == standardOutput.st_ino) {
        fd_ = STDOUT_FILENO;  // where standard output already writes
        return {};
    }
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a pipe: written as it is, never replaced.
        fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        return fd_ < 0 ? Failure(std::strerror(errno)) : std::string();
    }
    // In the target's folder, so that the rename stays within one file system. mkstemp fills in
    // the X's in place.
    std::string temporary = target_ + ".part-XXXXXX";
    fd_ = mkstemp(temporary.data());
    if (fd_ < 0)
        return Failure(std::strerror(errno));
    temporary_ = temporary;
    // mkstemp creates the file for its owner alone, so the permissions are set here.
    if (fchmod(fd_, exists ? info.st_mode & 07777 : NewFileMode()) != 0) {
        // Kept first, because the calls in Discard can change errno.
        const std::string reason = std::strerror(errno);
        Discard();
        return Failure(reason);
    }
    return {};
}

bool OutputFile::Flush()
{
    size_t done = 0;
    while (error_.empty() && done < buffer_.size()) {
        // write may take fewer bytes than asked: if 4 of 10 go out, the next round starts at byte
        // 4 with 6 left.
        const ssize_t written = write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            error_ = Failure(std::strerror(errno));
        else
            done += static_cast<size_t>(written);
    }
    buffer_.clear();
    return error_.empty();
}

bool OutputFile::Write(const void* data, size_t size)
{
    if (fd_ < 0 || !error_.empty())
        return false;
    buffer_.append(static_cast<const char*>(data), size);
    return buffer_.size() < kBufferBytes || Flush();
}

std::string OutputFile::Commit()
{
    if (fd_ < 0)
        return error_;
    const bool flushed = Flush();
    // close can report a write error that was delayed until then; an earlier error keeps its
    // place.
    if (fd_ != STDOUT_FILENO && close(fd_) != 0 && error_.empty())
        error_ = Failure(std::strerror(errno));
    fd_ = -1;
    if (!flushed || !error_.empty()) {
        Discard();
        return error_;
    }
    if (!temporary_.empty()) {
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            Discard();
            return error_ = Failure(reason);
        }
        temporary_.clear();
    }
    return {};
}

void OutputFile::Discard()
{
    if (fd_ >= 0 && fd_ != STDOUT_FILENO)
        close(fd_);
    fd_ = -1;
    buffer_.clear();
    if (!temporary_.empty())
        unlink(temporary_.c_str());
    temporary_.clear();
}

std::string OutputIdentity(const std::string& path)
{
    struct stat info;
    const bool exists = path == "-" ? fstat(STDOUT_FILENO, &info) == 0
                                    : stat(path.c_str(), &info) == 0;
    if (exists && S_ISCHR(info.st_mode))
        return {};  // a device such as /dev/null takes any number of writers
    if (exists)
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    const std::string target = Resolved(path);
    const size_t slash = target.rfind('/');
    // No inode exists yet, so the resolved folder and the last name stand for the file: "x" and
    // "./x" come out equal.
    return Resolved(Folder(target)) + "/" +
           (slash == std::string::npos ? target : target.substr(slash + 1));
}

}  // namespace vexsim::tool
