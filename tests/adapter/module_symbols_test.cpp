// The driver module exports DriverEntry alone and calls nothing but the
// platform: no C++ runtime, no libc beyond the kernel's memory routines.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> DynamicSymbols(const std::string &which)
{
    std::string command = "nm -D " + which + " --format=posix " VEXCAP_MODULE_PATH;
    std::set<std::string> names;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return names;
    char line[512];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        std::string name(line);
        name = name.substr(0, name.find(' '));
        name = name.substr(0, name.find('@'));
        names.insert(name);
    }
    pclose(pipe);
    return names;
}

bool StartsWith(const std::string &s, const char *prefix)
{
    return s.rfind(prefix, 0) == 0;
}

bool IsPlatformCall(const std::string &name)
{
    static const char *const kPlatformPrefixes[] = {"Ke", "Kf", "Ex", "Io", "Ob", "Ps", "Rtl", "Zw",
                                                    "StreamClass", "DxApi"};
    for (const char *prefix : kPlatformPrefixes)
        if (StartsWith(name, prefix))
            return true;
    // The kernel exports these three, and no memcmp.
    static const std::set<std::string> kMemoryRoutines = {"memcpy", "memset", "memmove"};
    return kMemoryRoutines.count(name) != 0;
}

// Instrumented builds call into the sanitizer runtime.
bool IsSanitizerRuntime(const std::string &name)
{
    return StartsWith(name, "__asan_") || StartsWith(name, "__ubsan_") ||
           StartsWith(name, "__tsan_") || StartsWith(name, "__sanitizer_");
}

TEST(VexcapModule, ExportsOnlyDriverEntry)
{
    EXPECT_EQ(DynamicSymbols("--defined-only"), std::set<std::string>{"DriverEntry"});
}

TEST(VexcapModule, CallsOnlyThePlatform)
{
    std::set<std::string> undefined = DynamicSymbols("--undefined-only");
    ASSERT_FALSE(undefined.empty());
    for (const std::string &name : undefined)
        EXPECT_TRUE(IsPlatformCall(name) || IsSanitizerRuntime(name)) << name;
}

}  // namespace
