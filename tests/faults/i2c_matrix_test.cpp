// Every I2C transaction of bring-up, of RestoreState, SaveState, a proc-amp
// set, a crossbar route, the decoder-status reads and a SetRect fails in
// turn. A clean run counts the transactions of the path; then
// transaction k = 1..N fails on its address byte. A failed read gives the
// driver all ones; a field write whose read failed writes nothing, so
// those ones never reach the bits around the field; a failed write leaves
// the chip's register as it was. Every point must end with the documented
// status, the bus released, no verifier report and the driver's pool
// given back.
#include <functional>
#include <sstream>

#include "sim/board/decoder_chip.h"
#include "sim/kernel/pool.h"
#include "streams/stream_extension.h"
#include "tests/faults/fault_fixture.h"

namespace faulttest {
namespace {

using namespace vexsim;
using board::Transaction;
using board::TransactionResult;
using board::TransferKind;

// One register access as the bus carried it. A read is a transaction that
// sets the sub-address followed by one that reads; a failed transaction
// ends the access.
struct Access {
    enum Kind { Read, Write, Failed, Other } kind = Other;
    uint8_t reg = 0;
    uint8_t value = 0;

    bool operator==(const Access& other) const
    {
        return kind == other.kind && reg == other.reg && value == other.value;
    }
    bool operator!=(const Access& other) const { return !(*this == other); }
};

std::vector<Access> AccessesOf(const std::vector<Transaction>& log)
{
    std::vector<Access> accesses;
    for (size_t i = 0; i < log.size(); i++) {
        const Transaction& t = log[i];
        Access access;
        access.reg = t.subAddress.value_or(0);
        if (t.result != TransactionResult::Ok) {
            access.kind = Access::Failed;
        } else if (t.kind == TransferKind::Write && t.subAddress && t.written.size() == 1) {
            access.kind = Access::Write;
            access.value = t.written[0];
        } else if (t.kind == TransferKind::Write && t.subAddress && t.written.empty() &&
                   i + 1 < log.size() && log[i + 1].kind == TransferKind::Read) {
            ++i;
            const bool ok = log[i].result == TransactionResult::Ok && log[i].read.size() == 1;
            access.kind = ok ? Access::Read : Access::Failed;
            access.value = ok ? log[i].read[0] : 0;
        }
        accesses.push_back(access);
    }
    return accesses;
}

std::string Show(const std::vector<Access>& accesses)
{
    static const char* const kinds[] = {"R", "W", "X", "?"};
    std::ostringstream text;
    for (const Access& a : accesses)
        text << kinds[a.kind] << std::hex << int(a.reg) << "=" << int(a.value) << std::dec << " ";
    return text.str();
}

// A path: what brings the adapter to where it starts, then what it does.
struct I2cPath {
    const char* name;
    std::function<void(host::Adapter&)> prepare;
    std::function<NTSTATUS(host::Adapter&)> run;
};

class I2cMatrix : public FaultTest {
protected:
    struct Run {
        NTSTATUS status = 0;
        std::vector<Access> path;      // the path's accesses
        std::vector<Access> restore;   // those of a power-up after it
        std::vector<uint8_t> before;   // the chip's registers before the path
        std::vector<uint8_t> after;    // and after it
        uint64_t transactions = 0;
        bool busHeld = false;
        bool usable = false;
    };

    static std::vector<uint8_t> Registers(board::Board& board)
    {
        std::vector<uint8_t> registers;
        for (int reg = 0; reg < 256; reg++)
            registers.push_back(board.Chip().Register(uint8_t(reg)));
        return registers;
    }

    // One adapter on a new board: prepared, the fault armed, the path run,
    // a power-up (the saved settings written back) and a proc-amp get
    // after it, then removed, with its pool checked.
    Run RunPath(const I2cPath& path, uint64_t failAt)
    {
        return RunPath(path, [failAt](board::I2cBus& bus) { bus.FailTransaction(failAt); });
    }
    Run RunPath(const I2cPath& path, const std::function<void(board::I2cBus&)>& arm)
    {
        Run run;
        board::Board& board = NewBoard();
        const size_t poolBefore = DriverPool();
        host::Adapter* adapter = nullptr;
        if (path.prepare) {
            adapter = &StartOn(board);
            EXPECT_EQ(adapter->Startup().initialize.status, STATUS_SUCCESS);
            path.prepare(*adapter);
        }
        board.Bus().ClearLogs();
        run.before = Registers(board);
        const uint64_t counted = board.Bus().TransactionCount();
        arm(board.Bus());
        if (adapter == nullptr) {
            adapter = &StartOn(board);
            run.status = adapter->Startup().initialize.status;
        } else {
            run.status = path.run(*adapter);
        }
        board.Bus().ClearFaults();
        run.transactions = board.Bus().TransactionCount() - counted;
        run.path = AccessesOf(board.Bus().Transactions());
        run.after = Registers(board);
        run.busHeld = board.Bus().IsHeld();

        if (adapter->IsInitialized()) {
            board.Bus().ClearLogs();
            EXPECT_EQ(adapter->ChangePowerState(PowerDeviceD0).status, STATUS_SUCCESS);
            run.restore = AccessesOf(board.Bus().Transactions());
            KSPROPERTY_VIDEOPROCAMP_S record{};
            record.Property.Set = PROPSETID_VIDCAP_VIDEOPROCAMP;
            record.Property.Id = KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS;
            record.Property.Flags = KSPROPERTY_TYPE_GET;
            const host::PropertyReply reply =
                host::SendDeviceProperty(*adapter, BytesOf(record), BytesOf(record));
            run.usable = reply.result.status == STATUS_SUCCESS &&
                         reply.result.actualBytesTransferred == sizeof record;
        }
        Remove(*adapter);
        EXPECT_EQ(DriverPool(), poolBefore);
        return run;
    }

    // The five paths, each with what prepares the adapter for it.
    std::vector<I2cPath> Paths();
    std::vector<uint8_t> captureFormat_;
    std::vector<uint8_t> videoPortFormat_;

    // The writes after access `at`, or all of them.
    static std::vector<Access> WritesAfter(const std::vector<Access>& accesses, size_t at)
    {
        return Writes(std::vector<Access>(accesses.begin() + std::min(at + 1, accesses.size()),
                                          accesses.end()));
    }
    static std::vector<Access> Writes(const std::vector<Access>& accesses)
    {
        std::vector<Access> writes;
        for (size_t i = 0; i < accesses.size(); i++) {
            if (accesses[i].kind == Access::Write)
                writes.push_back(accesses[i]);
        }
        return writes;
    }

    // Each write holds every bit of the clean run's: a failed read only
    // ever adds ones.
    static bool OnlyOnesAdded(const std::vector<Access>& clean, const std::vector<Access>& faulted)
    {
        if (clean.size() != faulted.size())
            return false;
        for (size_t i = 0; i < clean.size(); i++) {
            if (faulted[i].reg != clean[i].reg ||
                (faulted[i].value & clean[i].value) != clean[i].value)
                return false;
        }
        return true;
    }
};

std::vector<I2cPath> I2cMatrix::Paths()
{
    captureFormat_ = DefaultFormat(STREAM_CAPTURE);
    videoPortFormat_ = DefaultFormat(STREAM_VIDEOPORT);
    std::vector<uint8_t>& captureFormat = captureFormat_;
    std::vector<uint8_t>& videoPortFormat = videoPortFormat_;
    const auto procAmpSet = [](host::Adapter& adapter) {
        KSPROPERTY_VIDEOPROCAMP_S record{};
        record.Property.Set = PROPSETID_VIDCAP_VIDEOPROCAMP;
        record.Property.Id = KSPROPERTY_VIDEOPROCAMP_CONTRAST;
        record.Property.Flags = KSPROPERTY_TYPE_SET;
        record.Value = 64;
        return host::SendDeviceProperty(adapter, BytesOf(record), BytesOf(record)).result.status;
    };
    // The route to the other input: the decoder's SetVideoInput.
    const auto routeSet = [](host::Adapter& adapter) {
        KSPROPERTY_CROSSBAR_ROUTE_S record{};
        record.Property.Set = PROPSETID_VIDCAP_CROSSBAR;
        record.Property.Id = KSPROPERTY_CROSSBAR_ROUTE;
        record.Property.Flags = KSPROPERTY_TYPE_SET;
        record.IndexInputPin = 1;
        record.IndexOutputPin = 0;
        const host::PropertyReply reply =
            host::SendDeviceProperty(adapter, BytesOf(record), BytesOf(record));
        return reply.result.status;
    };
    // Lock, line count and output enable, as a client polls them.
    const auto decoderStatus = [](host::Adapter& adapter) {
        KSPROPERTY_VIDEODECODER_STATUS_S status{};
        status.Property.Set = PROPSETID_VIDCAP_VIDEODECODER;
        status.Property.Id = KSPROPERTY_VIDEODECODER_STATUS;
        status.Property.Flags = KSPROPERTY_TYPE_GET;
        const NTSTATUS statusResult =
            host::SendDeviceProperty(adapter, BytesOf(status), BytesOf(status)).result.status;
        KSPROPERTY_VIDEODECODER_S output{};
        output.Property.Set = PROPSETID_VIDCAP_VIDEODECODER;
        output.Property.Id = KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE;
        output.Property.Flags = KSPROPERTY_TYPE_GET;
        const NTSTATUS outputResult =
            host::SendDeviceProperty(adapter, BytesOf(output), BytesOf(output)).result.status;
        return statusResult != STATUS_SUCCESS ? statusResult : outputResult;
    };
    // The capture stream's open sets the decoder rectangle to its picture;
    // the open video port has already restored the board.
    const auto setRect = [&](host::Adapter& adapter) {
        const host::OpenedStream opened = adapter.OpenStream(STREAM_CAPTURE, captureFormat);
        return opened.result.status;
    };
    return {
        {"bring-up", nullptr, nullptr},
        // RestoreState on an adapter just started.
        {"RestoreState", [](host::Adapter&) {},
         [](host::Adapter& adapter) { return adapter.ChangePowerState(PowerDeviceD0).status; }},
        {"SaveState",
         [](host::Adapter& adapter) { adapter.ChangePowerState(PowerDeviceD0); },
         [](host::Adapter& adapter) { return adapter.ChangePowerState(PowerDeviceD3).status; }},
        {"proc-amp set", [](host::Adapter& adapter) { adapter.ChangePowerState(PowerDeviceD0); },
         procAmpSet},
        {"crossbar route", [](host::Adapter& adapter) { adapter.ChangePowerState(PowerDeviceD0); },
         routeSet},
        {"decoder status", [](host::Adapter& adapter) { adapter.ChangePowerState(PowerDeviceD0); },
         decoderStatus},
        {"SetRect",
         [&](host::Adapter& adapter) {
             EXPECT_EQ(adapter.OpenStream(STREAM_VIDEOPORT, videoPortFormat).result.status,
                       STATUS_SUCCESS);
         },
         setRect},
    };
}

TEST_F(I2cMatrix, EveryTransactionOfEachPath)
{
    Tally tally;
    for (const I2cPath& path : Paths()) {
        SCOPED_TRACE(path.name);
        const Run clean = RunPath(path, 0);
        ASSERT_EQ(clean.status, STATUS_SUCCESS);
        ASSERT_GT(clean.transactions, 0u);
        ASSERT_TRUE(clean.usable);

        for (uint64_t k = 1; k <= clean.transactions; k++) {
            SCOPED_TRACE("transaction " + std::to_string(k));
            tally.Point();
            const Run faulted = RunPath(path, k);
            SCOPED_TRACE("clean:   " + Show(clean.path));
            SCOPED_TRACE("faulted: " + Show(faulted.path));
            EXPECT_FALSE(faulted.busHeld);
            tally.Count("no hang, bus released", !faulted.busHeld);

            // The access the fault hit: the clean run's access that holds
            // transaction k (a read takes two).
            size_t at = 0;
            for (uint64_t seen = 0; at < clean.path.size(); at++) {
                seen += clean.path[at].kind == Access::Read ? 2 : 1;
                if (seen >= k)
                    break;
            }
            ASSERT_LT(at, clean.path.size());
            const Access hit = clean.path[at];
            ASSERT_TRUE(hit.kind == Access::Read || hit.kind == Access::Write);
            ASSERT_LT(at, faulted.path.size());
            EXPECT_EQ(faulted.path[at].kind, Access::Failed);

            // Only a part ID read as all ones (15, not 14) refuses the board:
            // the first read of the identity register.
            bool partIdRead = hit.kind == Access::Read && hit.reg == board::kIdentityRegister;
            for (size_t i = 0; i < at && partIdRead; i++)
                partIdRead = !(clean.path[i].kind == Access::Read &&
                               clean.path[i].reg == board::kIdentityRegister);
            const NTSTATUS expected =
                path.prepare == nullptr && partIdRead ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS;
            EXPECT_EQ(faulted.status, expected);
            tally.Count("documented status", faulted.status == expected);

            // The writes after the fault, in the two runs (what is read in
            // between may follow the values read). A field write whose read
            // failed writes nothing: the write that followed the read in
            // the clean run is missing.
            const std::vector<Access> cleanWrites = WritesAfter(clean.path, at);
            const std::vector<Access> faultedWrites = WritesAfter(faulted.path, at);
            const bool fieldWrite = hit.kind == Access::Read && at + 1 < clean.path.size() &&
                                    clean.path[at + 1].kind == Access::Write &&
                                    clean.path[at + 1].reg == hit.reg;
            std::vector<Access> expectedWrites = cleanWrites;
            if (fieldWrite && faultedWrites.size() + 1 == cleanWrites.size())
                expectedWrites.erase(expectedWrites.begin());
            if (expected == STATUS_SUCCESS) {
                ASSERT_EQ(faultedWrites.size(), expectedWrites.size());
                for (size_t i = 0; i < expectedWrites.size(); i++)
                    EXPECT_EQ(faultedWrites[i].reg, expectedWrites[i].reg) << i;
                EXPECT_TRUE(faulted.usable);
                tally.Count("adapter usable after", faulted.usable);
            }

            if (hit.kind == Access::Read) {
                // No write carries the failed read's ones back into the
                // register: every bit a later write sets was set before the
                // path or by the clean run's writes of it.
                uint8_t allowed = faulted.before[hit.reg];
                for (const Access& write : cleanWrites) {
                    if (write.reg == hit.reg)
                        allowed |= write.value;
                }
                bool untouched = true;
                for (const Access& write : faultedWrites) {
                    if (write.reg == hit.reg && (write.value & ~allowed) != 0)
                        untouched = false;
                }
                bool onesShown = !untouched;
                // A saved setting read as all ones comes back at the power-up,
                // in its own field only.
                bool restored = true;
                if (path.name == std::string("SaveState")) {
                    restored = OnlyOnesAdded(Writes(clean.restore), Writes(faulted.restore));
                    onesShown = onesShown || faulted.restore != clean.restore;
                }
                EXPECT_TRUE(untouched);
                EXPECT_TRUE(restored) << "restore clean:   " << Show(clean.restore)
                                      << "\nrestore faulted: " << Show(faulted.restore);
                tally.Count("failed read wrote nothing back", untouched && restored);
                tally.Count("field write skipped", fieldWrite &&
                                                        expectedWrites.size() < cleanWrites.size());
                tally.Count("saved all ones restored", onesShown);
            } else if (hit.reg != board::kSoftwareResetRegister) {
                // A write that failed leaves the register with the last
                // value that reached it.
                uint8_t expectedValue = faulted.before[hit.reg];
                for (const Access& write : Writes(faulted.path)) {
                    if (write.reg == hit.reg)
                        expectedValue = write.value;
                }
                EXPECT_EQ(faulted.after[hit.reg], expectedValue) << "register " << int(hit.reg);
                tally.Count("failed write left the register",
                            faulted.after[hit.reg] == expectedValue);
            }
            const std::vector<std::string> reports = Reports();
            EXPECT_EQ(reports, std::vector<std::string>{});
            tally.Count("no leak, no report", reports.empty());
        }
    }
    tally.Write("i2c: every transaction");
    EXPECT_EQ(tally.Of("no leak, no report"), tally.Points());
}

// A bus that answers busy for a while only delays the path: the same
// status and the same register traffic, in virtual time, with no hang.
TEST_F(I2cMatrix, BusyAnswersOnEachPath)
{
    Tally tally;
    for (const I2cPath& path : Paths()) {
        SCOPED_TRACE(path.name);
        const Run clean = RunPath(path, 0);
        for (unsigned busy : {1u, 3u, 50u}) {
            SCOPED_TRACE("busy " + std::to_string(busy));
            tally.Point();
            const Run run = RunPath(path, [busy](board::I2cBus& bus) { bus.AnswerBusy(busy); });
            EXPECT_EQ(run.status, clean.status);
            EXPECT_EQ(run.path, clean.path) << "clean: " << Show(clean.path)
                                            << "\nbusy:  " << Show(run.path);
            EXPECT_FALSE(run.busHeld);
            tally.Count("same status and traffic",
                        run.status == clean.status && run.path == clean.path && !run.busHeld);
            const std::vector<std::string> reports = Reports();
            EXPECT_EQ(reports, std::vector<std::string>{});
            tally.Count("no leak, no report", reports.empty());
        }
    }
    tally.Write("i2c: busy answers");
}

}  // namespace
}  // namespace faulttest
