/*
 * Builds a record's JSON line in memory, quoting its strings by hand, and appends it to the file
 * the environment names. The lock is taken only for the open, write and close, so threads of one
 * process cannot mix their lines. A file that cannot be opened drops the record without failing
 * the caller.
 */
#include "tests/support/reliability_log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vextest {
namespace {

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            // Bytes from 0x80 up pass unchanged; the unsigned cast keeps a signed char from taking
            // them for control characters.
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

void WriteReliabilityRecord(const ReliabilityRecord& record) {
    const char* path = std::getenv("VEX_RELIABILITY_LOG");
    if (path == nullptr || *path == '\0') return;
    // Against the Windows binaries (the "pe." runs of a module test) or the
    // ELF modules.
    const char* windows = std::getenv("VEX_WINDOWS_BINARIES");
    const std::string module = windows != nullptr && *windows != '\0' ? "pe" : "elf";
    std::string line = "{\"suite\":" + Quoted(record.suite) + ",\"module\":" + Quoted(module) +
                       ",\"name\":" + Quoted(record.name) +
                       ",\"points\":" + std::to_string(record.points) + ",\"outcomes\":{";
    bool first = true;
    for (const auto& [outcome, count] : record.outcomes) {
        if (!first) line += ',';
        first = false;
        line += Quoted(outcome) + ":" + std::to_string(count);
    }
    line += "}}\n";
    static std::mutex file_lock;
    std::lock_guard<std::mutex> hold(file_lock);
    if (FILE* file = std::fopen(path, "a")) {
        std::fputs(line.c_str(), file);
        std::fclose(file);
    }
}

}  // namespace vextest
