// Loading and unloading vexmove: the service it opens, the load that fails
// without it, and the names it exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "sim/win32/debugger.h"
#include "sim/win32/devices.h"
#include "sim/pe/image.h"
#include "sim/win32/loader.h"
#include "tests/support/module_under_test.h"
#include "tests/vmi/vexmove_exports.h"

namespace {

namespace win32 = vexsim::win32;

// Loads the VMI library and watches from the simulator's side what its attach and detach do: the
// device opened, the VxD loaded, open handles, debugger text and mapped files. VmiLoad clears the
// open log and debugger text first, because its tests compare them whole. The export tests use no
// fixture: one compares the names read from the file with a fixed set, the other looks names up in
// a loaded module. A successful load needs a matching FreeLibrary, since the module keeps its
// service handle open until it detaches.
std::string Library() { return vextest::VmiLibrary(); }

bool VexmoveMapped() {
    auto files = win32::LoadedLibraries();
    return std::find(files.begin(), files.end(), Library()) != files.end();
}

class VmiLoad : public ::testing::Test {
protected:
    void SetUp() override {
        win32::ResetVxDDirectory();
        win32::ClearDebuggerOutput();
        win32::ClearFileOpens();
    }
    void TearDown() override { win32::ResetVxDDirectory(); }
};

TEST_F(VmiLoad, AttachOpensTheServiceAndDetachUnloadsIt) {
    HMODULE module = LoadLibraryA(Library().c_str());
    ASSERT_NE(module, nullptr) << "last error " << GetLastError();
    EXPECT_TRUE(VexmoveMapped());
    EXPECT_TRUE(win32::ThreadLibraryCallsDisabled(module));
    EXPECT_TRUE(win32::IsVxDLoaded("VEXPORTD"));
    // The module itself holds this one handle, which is what keeps the VxD loaded until
    // FreeLibrary.
    EXPECT_EQ(win32::OpenHandleCount(), 1u);
    auto opens = win32::FileOpens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, "\\\\.\\VEXPORTD.VxD");
    EXPECT_EQ(opens[0].access, 0u);
    EXPECT_EQ(opens[0].shareMode, 0u);
    EXPECT_FALSE(opens[0].securityAttributes);
    // The arguments are pinned exactly as the library passes them; the disposition is CREATE_NEW,
    // not the OPEN_EXISTING used by the device tests.
    EXPECT_EQ(opens[0].disposition, static_cast<DWORD>(CREATE_NEW));
    EXPECT_EQ(opens[0].flags, FILE_FLAG_DELETE_ON_CLOSE);
    EXPECT_FALSE(opens[0].templateFile);
    EXPECT_EQ(win32::DebuggerOutput(), "");

    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(win32::IsVxDLoaded("VEXPORTD"));
    EXPECT_EQ(win32::OpenHandleCount(), 0u);
    EXPECT_FALSE(VexmoveMapped());
}

TEST_F(VmiLoad, SecondLoadSharesTheFirstAttach) {
    HMODULE first = LoadLibraryA(Library().c_str());
    ASSERT_NE(first, nullptr);
    HMODULE second = LoadLibraryA(Library().c_str());
    EXPECT_EQ(second, first);
    // Still one open after two loads: the second adds a reference without attaching again. Two
    // frees are therefore needed to detach, and a third fails with ERROR_INVALID_HANDLE.
    EXPECT_EQ(win32::FileOpens().size(), 1u);
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_TRUE(win32::IsVxDLoaded("VEXPORTD"));
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_FALSE(win32::IsVxDLoaded("VEXPORTD"));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(VmiLoad, FailsWithTheDebuggerLineWhenTheServiceCannotBeOpened) {
    for (const char *directory : {EMPTY_VXD_DIR, REFUSING_VXD_DIR}) {
        SCOPED_TRACE(directory);
        win32::SetVxDDirectory(directory);
        win32::ClearDebuggerOutput();
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(LoadLibraryA(Library().c_str()), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
        EXPECT_EQ(win32::DebuggerOutput(), "VEXMOVE.DLL: Error attempting to Load PORTD.VxD.\n\r\n");
        EXPECT_FALSE(VexmoveMapped());
        EXPECT_FALSE(win32::IsVxDLoaded("VEXPORTD"));
        EXPECT_EQ(win32::OpenHandleCount(), 0u);
        EXPECT_EQ(win32::InvalidHandleCloses(), 0u) << "the detach after the failed attach";
    }
    // With the service back the same library loads.
    win32::ResetVxDDirectory();
    HMODULE module = LoadLibraryA(Library().c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

// The names the library exports: an ELF module's defined dynamic symbols,
// a PE image's export table.
std::set<std::string> ExportedNames(const std::string &file) {
    std::set<std::string> names;
    if (vexsim::pe::FileLooksLikePe(file)) {
        vexsim::pe::LoadOptions options;
        // Only read, never run: every import binds to a stand-in.
        static const int standIn = 0;
        options.resolve = [](std::string_view, std::string_view, uint32_t) -> const void * {
            return &standIn;
        };
        std::string error;
        auto image = vexsim::pe::Image::MapFile(file, options, &error);
        // A file that cannot be mapped is reported here and yields an empty set, so the caller's
        // comparison fails as well.
        EXPECT_NE(image, nullptr) << error;
        if (image != nullptr) {
            for (const std::string &name : image->ExportNames()) names.insert(name);
        }
        return names;
    }
    // The quotes keep a path with spaces together as one shell word.
    std::string command = "nm -D --defined-only '" + file + "'";
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        // For a line of nothing but line ends the search gives npos, and npos + 1 is 0, so the
        // whole text is erased.
        text.erase(text.find_last_not_of("\r\n") + 1);
        // nm prints the symbol name last, after the address and type, so the text after the final
        // space is the name.
        std::size_t space = text.rfind(' ');
        names.insert(space == std::string::npos ? text : text.substr(space + 1));
    }
    // The status comes from the command, so a missing or failing nm is reported here.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return names;
}

// The ELF module exports its entry point for the loader to find; the PE
// image has it in its header and exports only the nine.
TEST(VmiExports, ExactlyTheNineOperations) {
    std::set<std::string> expected = {
        "VMI_DMAStart", "VMI_DMAPause", "VMI_DMAResume", "VMI_DMAAbort", "ReadVMIReg",
        "WriteVMIReg",  "QuillonVMI_Callback", "SetVMode", "SetAMode"};
    if (!vexsim::pe::FileLooksLikePe(Library())) expected.insert("DllMain");
    EXPECT_EQ(ExportedNames(Library()), expected);
}

TEST(VmiExports, LoadedLibraryFindsOnlyItsOwnExports) {
    HMODULE module = LoadLibraryA(Library().c_str());
    ASSERT_NE(module, nullptr);
    VexmoveExports exports;
    EXPECT_TRUE(exports.Resolve(module));
    // Its own state stays hidden, and the platform's calls are not its exports.
    for (const char *name : {"hVxD", "CreateFileA", "wvsprintfA", "_outp"}) {
        SCOPED_TRACE(name);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetProcAddress(module, name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    }
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
