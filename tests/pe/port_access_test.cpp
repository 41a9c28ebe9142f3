// Image code that reaches a fixed port with the immediate forms of in and
// out: each access is carried out on the port bus and the code goes on at
// the instruction after it.
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "sim/ports/port_bus.h"
#include "sim/win32/loader.h"
#include "tests/pe/image_file.h"

namespace petest {
namespace {

namespace ports = vexsim::ports;
using ImmediatePorts = unsigned(CDECL*)(unsigned);

TEST(ImagePortAccess, ImmediatePortFormsRunOnTheBusAndGoOn)
{
    HMODULE module = LoadLibraryA(PORTS_DLL);
    ASSERT_NE(module, nullptr) << vexsim::win32::LastLoadError();
    const auto immediatePorts = ProcAddress<ImmediatePorts>(module, "ImmediatePorts");
    ASSERT_NE(immediatePorts, nullptr);

    for (const unsigned value : {0x0Cu, 0xA5u}) {
        SCOPED_TRACE(value);
        ports::ResetBus();
        // A port other than the graphics chip's reads 0xFF.
        EXPECT_EQ(immediatePorts(value), 0x005AFF00u);
        EXPECT_EQ(ports::BusLog(), (std::vector<ports::PortAccess>{
                                       {ports::Direction::Out, 0x80, uint8_t(value)},
                                       {ports::Direction::In, 0x61, 0xFF}}));
    }
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
}  // namespace petest
