// The Windows binaries under a loader, a driver host and an INF parser we
// did not write: Wine's. Each test runs a small Windows program of the
// win32 build in the suite's prefix and compares what it saw with what the
// simulated platform sees. Skipped where Wine is not installed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/stream_class.h"
#include "sim/board/default_inf.h"
#include "sim/board/inf_addreg.h"
#include "sim/host/driver.h"
#include "sim/pe/image.h"

namespace {

namespace board = vexsim::board;

struct WineRun {
    int exitCode = -1;
    std::string out;
};

// The program run in the prefix with `arguments` (shell words), its
// standard output and the Wine messages on standard error together, or
// standard error to `errFile` when one is given.
WineRun RunInWine(const std::string& program, const std::string& arguments,
                  const std::string& environment = "", const std::string& errFile = "")
{
    const std::string command = environment + " sh '" WINE_SCRIPT "' '" WINE_PREFIX "' run '" +
                                std::string(WINE_PROGRAMS) + "/" + program + "' " + arguments +
                                (errFile.empty() ? " 2>&1" : " 2>'" + errFile + "'");
    WineRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, got);
    // Windows programs end their lines with CR LF.
    for (size_t at = run.out.find("\r\n"); at != std::string::npos; at = run.out.find("\r\n", at))
        run.out.erase(at, 1);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A path of this machine as a Windows program in the prefix names it.
std::string WindowsPath(std::string path)
{
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return "'Z:" + path + "'";
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class Wine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v wine >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "wine is not installed: the Wine suite is skipped";
        std::ifstream registry(WINE_PREFIX "/system.reg");
        ASSERT_TRUE(registry.good()) << "no prefix at " WINE_PREFIX " (the Wine.Prefix test makes it)";
    }
};

// No service on this machine: LoadLibraryA fails with the library's line to
// the debugger, and the library is unloaded again without closing a
// handle it never had (the loader detaches it after the failed attach).
TEST_F(Wine, VexmoveLoadFailsWithTheDebuggerLineAndUnloadsCleanly)
{
    const std::string relay = WINE_PREFIX "/load_vexmove.relay";
    const WineRun run = RunInWine("load_vexmove.exe", WindowsPath(VEXMOVE_DLL),
                                  "WINEDEBUG=-all,+relay", relay);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out,
              "LoadLibraryA: failed, last error 1114\n"
              "debugger: \"VEXMOVE.DLL: Error attempting to Load PORTD.VxD.\\n\\r\\n\"\n"
              "after the load: unloaded\n");
    std::ifstream trace(relay);
    unsigned closes = 0;
    for (std::string line; std::getline(trace, line);) {
        if (line.find("Call ") == std::string::npos || line.find(".CloseHandle(") == std::string::npos)
            continue;
        ++closes;
        EXPECT_EQ(line.find("CloseHandle(ffffffff)"), std::string::npos) << line;
    }
    EXPECT_GT(closes, 0u) << "the trace shows the process's CloseHandle calls";
}

// Mapped by hand, its imports bound to recording stand-ins: the entry
// point and every export, at two bases, send the service's requests byte
// for byte (map_vexmove.c has the table).
TEST_F(Wine, VexmoveMappedByHandSendsTheServicesRequests)
{
    const WineRun run = RunInWine("map_vexmove.exe", WindowsPath(VEXMOVE_DLL));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("\n0 failed\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
}

// Wine's INF parser finds each family's install section and the values
// the simulated installer writes for that family.
TEST_F(Wine, InfSectionsOfBothFamiliesReadAsTheSimulatedInstallerReadsThem)
{
    const WineRun run = RunInWine("read_inf.exe", WindowsPath(VEXCAP_INF));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::map<std::string, std::vector<std::string>> facts;  // "98 value" -> texts
    for (const std::string& line : Lines(run.out)) {
        const size_t first = line.find(' ');
        const size_t second = line.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        facts[line.substr(0, second)].push_back(line.substr(second + 1));
    }
    EXPECT_EQ(facts["98 section"], std::vector<std::string>{"VexCap.Install"});
    EXPECT_EQ(facts["nt section"], std::vector<std::string>{"VexCap.Install.NT"});
    EXPECT_EQ(facts["98 needs"], std::vector<std::string>{"KS.Registration,KSCAPTUR.Registration"});
    EXPECT_EQ(facts["nt needs"], std::vector<std::string>{"KS.Registration,KSCAPTUR.Registration.NT"});
    const std::vector<std::string> files = {"vexcap.sys 10,system32\\drivers", "vexmove.dll 11"};
    EXPECT_EQ(facts["98 file"], files);
    EXPECT_EQ(facts["nt file"], files);
    EXPECT_TRUE(facts["98 services"].empty());
    ASSERT_EQ(facts["nt services"].size(), 1u);
    EXPECT_EQ(facts["nt services"][0], "vexcap,0x00000002,VexCap.Service");

    for (const auto& [family, name] : {std::pair{board::inf::Family::Consumer, "98"},
                                       std::pair{board::inf::Family::Nt, "nt"}}) {
        SCOPED_TRACE(name);
        const board::InfAddReg simulated = board::ParseInfAddReg(board::DefaultInf(), family);
        ASSERT_TRUE(simulated.errors.empty());
        std::vector<std::string> expected;
        for (const board::InfValue& value : simulated.values) {
            ASSERT_EQ(value.type, static_cast<ULONG>(REG_SZ));
            std::string text;
            for (size_t i = 0; i + 3 < value.data.size(); i += 2)  // UTF-16, its terminator dropped
                text += static_cast<char>(value.data[i]);
            expected.push_back("HKR||" + std::string(value.name.begin(), value.name.end()) + "||" +
                               text);
        }
        EXPECT_EQ(facts[std::string(name) + " value"], expected);
    }
}

// The offset of a routine of the driver from the image base, as the
// simulated platform names an address of an image without its map.
uint32_t OffsetInImage(const void* address)
{
    if (address == nullptr)
        return 0;
    std::string description;
    if (!vexsim::pe::DescribeImageAddress(address, address, &description))
        return 0xFFFFFFFF;
    const std::string prefix = "vexcap.sys+0x";
    if (description.rfind(prefix, 0) != 0)
        return 0xFFFFFFFF;
    return static_cast<uint32_t>(std::stoul(description.substr(prefix.size()), nullptr, 16));
}

// vexcap.sys as a kernel service of Wine's driver host, with stand-in
// stream.sys and dxapi.sys: the service starts, and DriverEntry registers
// the adapter with the sizes and callbacks our own host sees.
TEST_F(Wine, DriverEntryUnderTheDriverHostRegistersWhatOurHostSees)
{
    namespace fs = std::filesystem;
    const fs::path drivers = fs::path(WINE_PREFIX) / "drive_c/windows/system32/drivers";
    ASSERT_TRUE(fs::is_directory(drivers));
    const auto overwrite = fs::copy_options::overwrite_existing;
    fs::copy_file(VEXCAP_SYS, drivers / "vexcap.sys", overwrite);
    fs::copy_file(WINE_PROGRAMS "/stream.sys", drivers / "stream.sys", overwrite);
    fs::copy_file(WINE_PROGRAMS "/dxapi.sys", drivers / "dxapi.sys", overwrite);
    const WineRun run =
        RunInWine("start_driver.exe", "'C:\\windows\\system32\\drivers\\vexcap.sys'");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    HW_INITIALIZATION_DATA wine{};
    for (const std::string& line : Lines(run.out)) {
        if (line.rfind("registration ", 0) != 0)
            continue;
        std::istringstream bytes(line.substr(13));
        std::vector<uint8_t> record;
        for (unsigned byte; bytes >> std::hex >> byte;)
            record.push_back(static_cast<uint8_t>(byte));
        ASSERT_EQ(record.size(), sizeof wine) << line;
        std::memcpy(&wine, record.data(), sizeof wine);
    }
    ASSERT_EQ(wine.HwInitializationDataSize, sizeof wine) << run.out;

    // The same image in our host, without its map so that its addresses
    // are named by offset.
    const fs::path copy = fs::path(WINE_PREFIX) / "vexcap.sys";
    fs::copy_file(VEXCAP_SYS, copy, overwrite);
    std::string error;
    auto driver = vexsim::host::Driver::Load(copy.string(), {}, &error);
    ASSERT_NE(driver, nullptr) << error;
    ASSERT_TRUE(driver->IsRegistered()) << driver->RegistrationError();
    const HW_INITIALIZATION_DATA& ours = driver->Registration();
    const auto rva = [](auto callback) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(callback));
    };
    EXPECT_EQ(rva(wine.HwInterrupt), OffsetInImage(reinterpret_cast<const void*>(ours.HwInterrupt)));
    EXPECT_EQ(rva(wine.HwReceivePacket),
              OffsetInImage(reinterpret_cast<const void*>(ours.HwReceivePacket)));
    EXPECT_EQ(rva(wine.HwCancelPacket),
              OffsetInImage(reinterpret_cast<const void*>(ours.HwCancelPacket)));
    EXPECT_EQ(rva(wine.HwRequestTimeoutHandler),
              OffsetInImage(reinterpret_cast<const void*>(ours.HwRequestTimeoutHandler)));
    EXPECT_NE(rva(wine.HwReceivePacket), 0u);
    EXPECT_EQ(wine.DeviceExtensionSize, ours.DeviceExtensionSize);
    EXPECT_EQ(wine.PerRequestExtensionSize, ours.PerRequestExtensionSize);
    EXPECT_EQ(wine.PerStreamExtensionSize, ours.PerStreamExtensionSize);
    EXPECT_EQ(wine.FilterInstanceExtensionSize, ours.FilterInstanceExtensionSize);
    EXPECT_EQ(wine.BusMasterDMA, ours.BusMasterDMA);
    EXPECT_EQ(wine.Dma24BitAddresses, ours.Dma24BitAddresses);
    EXPECT_EQ(wine.BufferAlignment, ours.BufferAlignment);
    EXPECT_EQ(wine.TurnOffSynchronization, ours.TurnOffSynchronization);
    EXPECT_EQ(wine.DmaBufferSize, ours.DmaBufferSize);
    EXPECT_TRUE(driver->Unload());
    fs::remove(copy);
}

}  // namespace
