// Any bytes as a caption file: the first byte picks SCC or SRT, the rest is
// its text. A file reads as a caption track or as one error naming its
// line, never both; every pair of a track is two 7-bit bytes, and every
// warning names a line of the file.
#include <string>
#include <string_view>

#include "sim/board/caption_files.h"
#include "tests/fuzz/fuzz_host.h"

namespace {

// "LINE: ..." with LINE a line of a text of `lines` lines.
bool NamesALine(const std::string& message, size_t lines)
{
    const size_t colon = message.find(": ");
    if (colon == 0 || colon == std::string::npos)
        return false;
    size_t line = 0;
    for (size_t i = 0; i < colon; ++i) {
        if (message[i] < '0' || message[i] > '9')
            return false;
        line = line * 10 + size_t(message[i] - '0');
    }
    return line >= 1 && line <= lines + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const vexsim::board::CaptionFile file =
        data[0] % 2 ? vexsim::board::ParseScc(text) : vexsim::board::ParseSrt(text);
    size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    if (!file.error.empty()) {
        if (!NamesALine(file.error, lines))
            vexfuzz::Fail("an error that names no line: %s", file.error.c_str());
        return 0;
    }
    for (const vexsim::board::CaptionPair& pair : file.track.pairs)
        if (pair.first > 0x7F || pair.second > 0x7F)
            vexfuzz::Fail("a pair with bit 7 set: %02x %02x", pair.first, pair.second);
    for (const std::string& warning : file.warnings)
        if (!NamesALine(warning, lines))
            vexfuzz::Fail("a warning that names no line: %s", warning.c_str());
    return 0;
}
