/*
 * Puts a buffer of its own under std::cout so that a failed write is kept as text instead of being
 * lost. Whole lines go to the descriptor as they are printed, and the rest waits for a flush.
 * CheckStandardOutput must come before the output it is to watch, and CloseStandardOutput after
 * the last.
 */
#include "tools/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>

namespace vexsim::tool {
namespace {

class LineOutput : public std::streambuf {
public:
    const std::string& Error() const { return error_; }

    // Everything left, then the descriptor closed.
    std::string Close()
    {
        // The descriptor is closed only once everything is written. EBADF is no error here: a
        // descriptor already closed does no harm when nothing was left to write.
        if (sync() == 0 && close(STDOUT_FILENO) != 0 && errno != EBADF && error_.empty())
            error_ = Failure();
        return error_;
    }

protected:
    int_type overflow(int_type c) override
    {
        // An eof argument carries no character and asks for a flush.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        if (!error_.empty())
            return 0;
        pending_.append(data, static_cast<size_t>(size));
        // Sends up to the last newline: "ab\ncd" writes "ab\n" and keeps "cd".
        const size_t line = pending_.rfind('\n');
        if (line != std::string::npos && !Send(line + 1))
            return 0;
        return size;
    }

    int sync() override { return Send(pending_.size()) ? 0 : -1; }

private:
    static std::string Failure()
    {
        return std::string("cannot write standard output: ") + std::strerror(errno);
    }

    // The first `bytes` of what is pending.
    bool Send(size_t bytes)
    {
        size_t done = 0;
        // write may take part of the bytes, so the loop goes on from `done`; an interrupted call
        // is repeated.
        while (error_.empty() && done < bytes) {
            const ssize_t written = write(STDOUT_FILENO, pending_.data() + done, bytes - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                error_ = Failure();
            else
                done += static_cast<size_t>(written);
        }
        // After an error the pending text is dropped, and xsputn takes no more.
        pending_.erase(0, error_.empty() ? bytes : pending_.size());
        return error_.empty();
    }

    std::string pending_;
    std::string error_;
};

// Never destroyed: std::cout may still flush into it at exit.
LineOutput& Output()
{
    static LineOutput* output = new LineOutput;
    return *output;
}

}  // namespace

void CheckStandardOutput()
{
    std::cout.rdbuf(&Output());
}

std::string StandardOutputError()
{
    return Output().Error();
}

std::string CloseStandardOutput()
{
    std::cout.flush();
    return Output().Close();
}

}  // namespace vexsim::tool
