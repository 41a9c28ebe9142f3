// vexmove's nine operations, called through the loaded library, as the
// VMI port service, the I/O port bus and the serial device see them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "sim/ports/port_bus.h"
#include "sim/vxd/port_service.h"
#include "sim/win32/devices.h"
#include "tests/support/module_under_test.h"
#include "tests/vmi/vexmove_exports.h"

namespace {

namespace ports = vexsim::ports;
namespace vxd = vexsim::vxd;
using Bytes = std::vector<uint8_t>;
using vxd::DmaState;

// Calls the library's nine operations through resolved pointers and checks what arrives on the
// other side: requests logged by the port service, accesses on the port bus, or words taken by the
// serial device. SetUp loads the module, whose attach loads the VxD, so the service can be looked
// up only after that. The service pointer holds until TearDown frees the module and the VxD
// unloads. OnlyRequest empties the request log as it reads it, so a test calls it once per
// operation or clears the log beforehand.
class VmiLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        vexsim::win32::ResetVxDDirectory();
        ports::ResetBus();
        module_ = LoadLibraryA(vextest::VmiLibrary().c_str());
        ASSERT_NE(module_, nullptr) << "last error " << GetLastError();
        ASSERT_TRUE(vmi_.Resolve(module_));
        service_ = vxd::FindPortService();
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when the module may not have been
        // loaded.
        if (module_ != nullptr) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
        EXPECT_FALSE(vexsim::win32::IsVxDLoaded(vxd::kPortServiceName));
    }

    // The one request the service received since the last call.
    vxd::PortRequest OnlyRequest() {
        // Copies the log before clearing it. If it is empty, the size check reports that and a
        // default request is returned, so no index goes out of range.
        auto requests = service_->Requests();
        service_->ClearRequests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? vxd::PortRequest{} : requests[0];
    }

    HMODULE module_ = nullptr;
    VexmoveExports vmi_ = {};
    vxd::PortService *service_ = nullptr;
};

TEST_F(VmiLibrary, CallbackSendsTheTwelveByteBlock) {
    struct Case {
        DWORD first, second;
        int third;
        Bytes wire;
    };
    // The block is two little-endian DWORDs, one byte and three zero bytes. A third argument of
    // 0x1FF therefore arrives as 0xFF, with the next byte still 0.
    const Case cases[] = {
        {1, 2, 0x1FF, {0x01, 0, 0, 0, 0x02, 0, 0, 0, 0xFF, 0, 0, 0}},
        {0xA1B2C3D4, 0x01020304, 0x7F,
         {0xD4, 0xC3, 0xB2, 0xA1, 0x04, 0x03, 0x02, 0x01, 0x7F, 0, 0, 0}},
        {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(vmi_.callback(c.first, c.second, c.third), 1);
        vxd::PortRequest request = OnlyRequest();
        EXPECT_EQ(request.code, 0x10001u);
        EXPECT_EQ(request.input, c.wire);
        EXPECT_EQ(request.output, nullptr);
        EXPECT_EQ(request.outputSize, 0u);
    }
    // Clearing the request log leaves the list of callbacks alone, so all three rows are still
    // there.
    auto callbacks = service_->Callbacks();
    ASSERT_EQ(callbacks.size(), 3u);
    EXPECT_EQ(callbacks[0].first, 1u);
    EXPECT_EQ(callbacks[0].second, 2u);
    EXPECT_EQ(callbacks[0].third, 0xFF);
}

TEST_F(VmiLibrary, WriteSendsTheValueByteAndReadReturnsIt) {
    // Wider than a byte on purpose: 0x1AB is sent, stored and read back as 0xAB.
    int value = 0x1AB;
    EXPECT_EQ(vmi_.writeReg(5, value), 1);
    vxd::PortRequest write = OnlyRequest();
    EXPECT_EQ(write.code, 0x10003u);
    ASSERT_EQ(write.input.size(), 8u);  // bytes 5-7 are padding of any value
    EXPECT_EQ(Bytes(write.input.begin(), write.input.begin() + 5),
              (Bytes{0x05, 0, 0, 0, 0xAB}));
    EXPECT_EQ(write.output, nullptr);
    EXPECT_EQ(service_->Register(5), 0xAB);

    // The fill pattern shows that the read replaces all four bytes, not just the low one.
    DWORD result = 0xCCCCCCCC;
    EXPECT_EQ(vmi_.readReg(5, &result), 1);
    EXPECT_EQ(result, 0xABu);
    vxd::PortRequest read = OnlyRequest();
    EXPECT_EQ(read.code, 0x10002u);
    EXPECT_EQ(read.input, (Bytes{0x05, 0, 0, 0}));
    // The caller's own pointer goes to the service with a size of 0, yet four bytes are written,
    // so it must point to a full DWORD.
    EXPECT_EQ(read.output, &result);
    EXPECT_EQ(read.outputSize, 0u);

    EXPECT_EQ(vmi_.writeReg(0x100, 1), 0);  // the service has no register 256
    EXPECT_EQ(vmi_.readReg(0x100, &result), 0);
}

TEST_F(VmiLibrary, DmaStartReturnsTheServiceResultOrOneWhenTheRequestFails) {
    EXPECT_EQ(vmi_.dmaStart(0x1000, 0x40), static_cast<int>(vxd::kDmaStarted));
    vxd::PortRequest start = OnlyRequest();
    EXPECT_EQ(start.code, 0x10004u);
    EXPECT_EQ(start.input, (Bytes{0x00, 0x10, 0, 0, 0x40, 0, 0, 0}));
    EXPECT_NE(start.output, nullptr);
    EXPECT_EQ(start.outputSize, 4u);
    EXPECT_EQ(service_->EngineState(), DmaState::Running);

    EXPECT_EQ(vmi_.dmaStart(0x2000, 0x40), static_cast<int>(vxd::kDmaBusy));
    // Returns the engine to Idle, so that the next start is refused for its length and not because
    // a transfer is running.
    EXPECT_EQ(vmi_.dmaAbort(), 1);
    EXPECT_EQ(vmi_.dmaStart(0x2000, 0), static_cast<int>(vxd::kDmaBadLength));
    EXPECT_EQ(service_->EngineState(), DmaState::Idle);

    // A failed request gives 1, whether or not the service wrote a result.
    for (bool writeOutputAnyway : {false, true}) {
        SCOPED_TRACE(writeOutputAnyway);
        service_->FailRequests(vxd::kDmaStartCode, ERROR_GEN_FAILURE, writeOutputAnyway);
        EXPECT_EQ(vmi_.dmaStart(0x3000, 0x40), 1);
    }
    EXPECT_EQ(service_->EngineState(), DmaState::Idle);
}

TEST_F(VmiLibrary, PauseResumeAndAbortFollowTheEngine) {
    enum Op { kStart, kPause, kResume, kAbort };
    struct Step {
        Op op;
        int result;
        DmaState after;
    };
    // Each row starts in the state the previous row left, so the order matters. Start returns 0
    // when it begins and 2 when the engine is busy, even if paused; the other operations return 1
    // when done and 0 when refused. Abort gives 1 on an idle engine too.
    const Step steps[] = {
        {kPause, 0, DmaState::Idle},      {kResume, 0, DmaState::Idle},
        {kAbort, 1, DmaState::Idle},      {kStart, 0, DmaState::Running},
        {kResume, 0, DmaState::Running},  {kPause, 1, DmaState::Paused},
        {kPause, 0, DmaState::Paused},    {kStart, 2, DmaState::Paused},
        {kResume, 1, DmaState::Running},  {kAbort, 1, DmaState::Idle},
    };
    // Indexed by Op, so the codes must stay in the order of the enumerators.
    const DWORD codes[] = {0x10004, 0x10005, 0x10006, 0x10007};
    int index = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(index++);
        int result = s.op == kStart    ? vmi_.dmaStart(0x1000, 0x40)
                     : s.op == kPause  ? vmi_.dmaPause()
                     : s.op == kResume ? vmi_.dmaResume()
                                       : vmi_.dmaAbort();
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(service_->EngineState(), s.after);
        vxd::PortRequest request = OnlyRequest();
        EXPECT_EQ(request.code, codes[s.op]);
        if (s.op != kStart) {
            EXPECT_TRUE(request.input.empty());
            EXPECT_EQ(request.output, nullptr);
            EXPECT_EQ(request.outputSize, 0u);
        }
    }
}

TEST_F(VmiLibrary, WrappersReturnZeroWhenTheServiceFailsTheRequest) {
    DWORD result = 0;
    struct Case {
        DWORD code;
        std::function<int()> call;
    };
    // In this order each call succeeds once the service stops failing it.
    const Case cases[] = {
        {0x10001, [&] { return vmi_.callback(1, 2, 3); }},
        {0x10002, [&] { return vmi_.readReg(1, &result); }},
        {0x10003, [&] { return vmi_.writeReg(1, 2); }},
        {0x10005, [&] { return vmi_.dmaPause(); }},
        {0x10006, [&] { return vmi_.dmaResume(); }},
        {0x10007, [&] { return vmi_.dmaAbort(); }},
    };
    // The engine has to be running for the pause below to succeed; that pause then allows the
    // resume.
    EXPECT_EQ(vmi_.dmaStart(0x1000, 0x40), 0);
    // Drops the start request, because OnlyRequest expects a single entry.
    service_->ClearRequests();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // The failure stays in force for this code until ERROR_SUCCESS replaces it below. The
        // failed call must not move the engine: had a failed pause taken effect, the second pause
        // would return 0.
        service_->FailRequests(c.code, ERROR_GEN_FAILURE, false);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(OnlyRequest().error, ERROR_GEN_FAILURE);
        service_->FailRequests(c.code, ERROR_SUCCESS, false);
        EXPECT_EQ(c.call(), 1);
        EXPECT_EQ(OnlyRequest().error, ERROR_SUCCESS);
    }
}

TEST_F(VmiLibrary, SetAModeShiftsTheWordOutThroughTheExtendedRegisters) {
    // A bit is set beforehand to show that register 0x1A is read and updated, not overwritten:
    // 0x40 becomes 0x42.
    ports::SetExtendedRegister(0x1A, 0x40);
    EXPECT_EQ(vmi_.setAMode(0x12, 0x034), 1);

    using ports::Direction;
    auto out = [](uint16_t port, uint8_t value) {
        return ports::PortAccess{Direction::Out, port, value};
    };
    // The setup sequence, in exact bus order. Register 0x63 goes from 0x03 to 0x02, which changes
    // the data bit while the clock stays high, so the device takes no bit yet.
    std::vector<ports::PortAccess> expected = {
        out(0x3D6, 0x64), out(0x3D7, 0x22),
        out(0x3D6, 0x1A), {Direction::In, 0x3D7, 0x40}, out(0x3D7, 0x42),
        out(0x3D6, 0x63), out(0x3D7, 0x03), out(0x3D6, 0x1C), out(0x3D7, 0xD8),
        out(0x3D6, 0x63), out(0x3D7, 0x02),
    };
    // The word goes out highest bit first: 0010 0100 0011 0100 is 0x2434, which is 0x12 shifted
    // left by 9 and combined with 0x034.
    for (int bit : {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0}) {
        expected.push_back(out(0x3D6, 0x63));
        // The clock goes high, low, high with the data bit held, and the device takes the bit on
        // the fall. The index port is written once per bit, not before each data write.
        for (uint8_t clock : {0x02, 0x00, 0x02}) expected.push_back(out(0x3D7, clock | bit));
    }
    // The low pulse on register 0x64 latches the 16 bits as one word.
    for (auto access : {out(0x3D6, 0x64), out(0x3D7, 0x20), out(0x3D7, 0x22)}) {
        expected.push_back(access);
    }
    EXPECT_EQ(ports::BusLog(), expected);
    EXPECT_EQ(ports::SerialWords(), (std::vector<ports::SerialWord>{{0x2434, 16}}));
    EXPECT_EQ(ports::ExtendedRegister(0x1A), 0x42);
    // This operation drives the ports directly and sends nothing to the VxD.
    EXPECT_TRUE(service_->Requests().empty());
}

TEST_F(VmiLibrary, SetAModeUsesSixteenBitsOfFirstShiftedOverSecond) {
    struct Case {
        int first, second;
        uint32_t word;
    };
    // The word is (first << 9 | second) cut to 16 bits. For 0xFF the shift gives 0x1FE00, which
    // leaves 0xFE00; for 0x01 it gives 0x200, a bit that 0x3FF already contains.
    const Case cases[] = {
        {0x12, 0x034, 0x2434},
        {0xFF, 0, 0xFE00},             // only 7 bits of the first fit
        {0x01, 0x3FF, 0x03FF},         // a wide second overlaps the first
        {0x192, 0x12340034, 0x2434},   // nothing above bit 15 survives
        {-1, -1, 0xFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(vmi_.setAMode(c.first, c.second), 1);
        // Words accumulate over the loop, so the last one belongs to this call; the final count
        // shows that each call latched exactly one.
        auto words = ports::SerialWords();
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words.back(), (ports::SerialWord{c.word, 16}));
    }
    EXPECT_EQ(ports::SerialWords().size(), std::size(cases));
}

TEST_F(VmiLibrary, SetVModeDoesNothingAndReturnsZero) {
    for (auto args : {std::pair<int, int>{0, 0}, {1, 2}, {-1, 0x7FFFFFFF}}) {
        EXPECT_EQ(vmi_.setVMode(args.first, args.second), 0);
    }
    EXPECT_TRUE(ports::BusLog().empty());
    EXPECT_TRUE(service_->Requests().empty());
}

// Two threads call at once. The shared callback block can carry a mix of
// the two callers' fields, but every field is one a caller wrote and the
// tail stays 0; requests built per call are exactly what their caller sent.
TEST_F(VmiLibrary, ConcurrentCallers) {
    struct Caller {
        DWORD first, second;
        BYTE third;
        DWORD reg;
        BYTE value;
        int faults;
    };
    // Each DWORD repeats a single byte, so a field torn between the callers, such as 0x1111AAAA,
    // matches neither. The registers differ, so one thread's write cannot disturb the other's
    // read-back.
    Caller callers[2] = {{0x11111111, 0x22222222, 0x33, 10, 0x44, 0},
                         {0xAAAAAAAA, 0xBBBBBBBB, 0xCC, 20, 0x55, 0}};
    constexpr int kRounds = 300;
    std::atomic<int> ready{0};
    auto run = [&](Caller &c) {
        // Holds both threads until the other has started, so that their loops overlap.
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            // Each thread counts faults in its own Caller, so a plain int is enough; the totals
            // are read after both joins.
            c.faults += vmi_.callback(c.first, c.second, c.third) != 1;
            c.faults += vmi_.writeReg(c.reg, c.value) != 1;
            DWORD read = 0;
            c.faults += vmi_.readReg(c.reg, &read) != 1 || read != c.value;
        }
    };
    std::thread a(run, std::ref(callers[0]));
    std::thread b(run, std::ref(callers[1]));
    a.join();
    b.join();
    EXPECT_EQ(callers[0].faults, 0);
    EXPECT_EQ(callers[1].faults, 0);

    auto little32 = [](const Bytes &in, int at) {
        return DWORD(in[at]) | DWORD(in[at + 1]) << 8 | DWORD(in[at + 2]) << 16 |
               DWORD(in[at + 3]) << 24;
    };
    // Accepts a field from either caller, so a block that mixes whole fields still passes.
    auto either = [&](DWORD value, DWORD Caller::*field) {
        return value == callers[0].*field || value == callers[1].*field;
    };
    int callbacks = 0, badCallbacks = 0, writes[2] = {0, 0}, reads[2] = {0, 0}, others = 0;
    for (const vxd::PortRequest &r : service_->Requests()) {
        const Bytes &in = r.input;
        if (r.code == vxd::kCallbackCode) {
            ++callbacks;
            bool ok = in.size() == 12 && either(little32(in, 0), &Caller::first) &&
                      either(little32(in, 4), &Caller::second) &&
                      (in[8] == callers[0].third || in[8] == callers[1].third) && in[9] == 0 &&
                      in[10] == 0 && in[11] == 0;
            badCallbacks += !ok;
        } else if (r.code == vxd::kWriteRegisterCode && in.size() == 8) {
            for (int t = 0; t < 2; ++t) {
                // A request altered by the other thread would match neither caller and leave a
                // count below 300; one of the wrong size would be counted in others.
                writes[t] += little32(in, 0) == callers[t].reg && in[4] == callers[t].value;
            }
        } else if (r.code == vxd::kReadRegisterCode && in.size() == 4) {
            for (int t = 0; t < 2; ++t) reads[t] += little32(in, 0) == callers[t].reg;
        } else {
            ++others;
        }
    }
    EXPECT_EQ(callbacks, 2 * kRounds);
    EXPECT_EQ(badCallbacks, 0);
    EXPECT_EQ(writes[0], kRounds);
    EXPECT_EQ(writes[1], kRounds);
    EXPECT_EQ(reads[0], kRounds);
    EXPECT_EQ(reads[1], kRounds);
    EXPECT_EQ(others, 0);
}

}  // namespace
