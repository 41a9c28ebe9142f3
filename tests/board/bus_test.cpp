// The bus as a driver drives it: transactions byte by byte, what the chip
// does with them, what the logs show, access cookies and the faults.
#include <thread>

#include <gtest/gtest.h>

#include "sim/board/board.h"
#include "sim/kernel/clock.h"
#include "tests/board/i2c_client.h"

namespace vexsim::board {
namespace {

using testing::I2cClient;
using testing::kAck;
using testing::kAckStop;
using testing::kStartAck;

// Drives a simulated board through an I2cClient and checks the outcome from three sides: the
// answers the client gets, the chip's registers, and the bus's logs of transactions and
// operations. BusTest gives each of its cases a new board and client, while tests that need a
// configured board or several clients build their own. WriteEntry and ReadEntry build the expected
// log entries, which are compared whole. Loops that reuse one board clear the logs and take
// differences of counters first. The address here has bit 0 clear, for writing; reads go to 0x89.
constexpr uint8_t kChip = 0x88;

// The sub-address is kept apart from the data, so a write that only selects a register is expected
// with an empty `written`.
Transaction WriteEntry(uint8_t subAddress, std::vector<uint8_t> written,
                       TransactionResult result = TransactionResult::Ok)
{
    Transaction entry;
    entry.kind = TransferKind::Write;
    entry.chipAddress = kChip;
    entry.subAddress = subAddress;
    entry.written = std::move(written);
    entry.result = result;
    return entry;
}

// A sub-address makes this a combined transfer, written and then read after a repeated start in
// one transaction. Without one it is a plain read, which takes the register selected earlier.
Transaction ReadEntry(std::optional<uint8_t> subAddress, std::vector<uint8_t> read)
{
    Transaction entry;
    entry.kind = subAddress ? TransferKind::WriteThenRead : TransferKind::Read;
    entry.chipAddress = kChip;
    entry.subAddress = subAddress;
    entry.read = std::move(read);
    return entry;
}

class BusTest : public ::testing::Test {
protected:
    BusTest() : client_(Device()) {}

    PDEVICE_OBJECT Device() { return board_.PhysicalDeviceObject(); }
    DecoderChip& Chip() { return board_.Chip(); }
    I2cBus& Bus() { return board_.Bus(); }

    // The driver's register read: the sub-address in a write transaction
    // of its own, then a read transaction; at the first step that fails,
    // a reset and 0xFFFFFFFF.
    ULONG DriverReadRegister(uint8_t subAddress)
    {
        // Without the bus there is nothing to reset or close, so a refused open leaves at once.
        if (client_.Open().Status != I2C_STATUS_NOERROR)
            return 0xFFFFFFFF;
        ULONG result = 0xFFFFFFFF;
        // The stop sent with the sub-address ends the first transaction, so a complete register
        // read shows up in the log as two entries. The && chain sends nothing more after the first
        // step that fails.
        if (client_.StepUntilAnswered(I2C_COMMAND_WRITE, kStartAck, kChip).Status == 0 &&
            client_.StepUntilAnswered(I2C_COMMAND_WRITE, kAckStop, subAddress).Status == 0 &&
            client_.StepUntilAnswered(I2C_COMMAND_WRITE, kStartAck, kChip | 1).Status == 0) {
            // The only byte read is also the last, so it carries the stop and no acknowledge.
            const I2CControl read = client_.StepUntilAnswered(I2C_COMMAND_READ, I2C_FLAGS_STOP);
            if (read.Status == 0)
                result = read.Data;
        }
        // A register holds one byte, at most 0xFF, so 0xFFFFFFFF cannot be mistaken for a value
        // read. The reset has to come before the close, while the client's cookie is still valid.
        if (result == 0xFFFFFFFF)
            client_.Step(I2C_COMMAND_RESET, 0);
        client_.Close();
        return result;
    }

    // Must stay declared before client_: members are constructed in this order, and client_ takes
    // its device object from the board.
    Board board_;
    I2cClient client_;
};

TEST_F(BusTest, RegisterWriteReachesTheChipAndTheLogs)
{
    ASSERT_TRUE(client_.WriteRegisters(kChip, 0x0A, {0x5C}));
    EXPECT_EQ(Chip().Register(0x0A), 0x5C);
    EXPECT_EQ(Bus().Transactions(), std::vector<Transaction>{WriteEntry(0x0A, {0x5C})});

    // The client still has the cookie after WriteRegisters has closed the bus, so the logged
    // operations can be matched against it.
    const ULONG cookie = client_.Cookie();
    // One data byte takes three accesses between open and close: the chip address with the start,
    // the sub-address, and the data with the stop.
    const std::vector<BusOperation> expected = {
        {OperationKind::Open, 0, 0, 0, cookie, 0},
        {OperationKind::Access, I2C_COMMAND_WRITE, kStartAck, kChip, cookie, 0},
        {OperationKind::Access, I2C_COMMAND_WRITE, kAck, 0x0A, cookie, 0},
        {OperationKind::Access, I2C_COMMAND_WRITE, kAckStop, 0x5C, cookie, 0},
        {OperationKind::Close, 0, 0, 0, cookie, 0},
    };
    EXPECT_EQ(Bus().Operations(), expected);
}

TEST_F(BusTest, DataBytesGoToConsecutiveRegisters)
{
    // The sub-address wraps after 0xFF, so the four bytes are aimed at 0xFE, 0xFF, 0x00 and 0x01.
    // The 0x33 meant for 0x00 changes nothing there, as the status register does not simply store
    // what is written.
    ASSERT_TRUE(client_.WriteRegisters(kChip, 0xFE, {0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(Chip().Register(0xFE), 0x11);
    EXPECT_EQ(Chip().Register(0xFF), 0x22);
    EXPECT_EQ(Chip().Register(0x00), PowerOnValues()[0x00]) << "wrapped to the status register";
    EXPECT_EQ(Chip().Register(0x01), 0x44);
    EXPECT_EQ(Chip().Register(0x02), PowerOnValues()[0x02]) << "one past the last byte";
}

TEST_F(BusTest, ReadWithRepeatedStartReturnsTheRegisters)
{
    Chip().SetRegister(0x18, 0x7F);
    Chip().SetRegister(0x19, 0x72);
    // Both bytes come from a single transaction: the chip moves on to 0x19 by itself after 0x18 is
    // read.
    EXPECT_EQ(client_.ReadRegisters(kChip, 0x18, 2), (std::vector<uint8_t>{0x7F, 0x72}));
    EXPECT_EQ(Bus().Transactions(), std::vector<Transaction>{ReadEntry(0x18, {0x7F, 0x72})});
}

TEST_F(BusTest, ReadTransactionReadsFromTheRegisterLastAddressed)
{
    Chip().SetRegister(0x0F, 0x40);
    EXPECT_EQ(DriverReadRegister(0x0F), 0x40u);
    // The selected register outlives the stop: the second transaction names no sub-address and
    // still reads 0x0F.
    EXPECT_EQ(Bus().Transactions(),
              (std::vector<Transaction>{WriteEntry(0x0F, {}), ReadEntry(std::nullopt, {0x40})}));
}

TEST_F(BusTest, IdentityRegisterIsReadOnly)
{
    // The chip acknowledges the write, so the transfer succeeds even though the register keeps its
    // value.
    ASSERT_TRUE(client_.WriteRegisters(kChip, kIdentityRegister, {0x00}));
    EXPECT_EQ(DriverReadRegister(kIdentityRegister), kDefaultIdentity);
}

TEST(BoardIdentityTest, ConfiguredIdentityIsRead)
{
    // The identity is part of the configuration a board is built from, so this test cannot use the
    // fixture's default board.
    BoardConfig config;
    config.identity = 0xE4;
    Board board(config);
    EXPECT_EQ(I2cClient(board.PhysicalDeviceObject()).ReadRegisters(kChip, kIdentityRegister, 1),
              std::vector<uint8_t>{0xE4});
}

TEST_F(BusTest, SoftwareResetRestoresPowerOnValues)
{
    ASSERT_TRUE(client_.WriteRegisters(kChip, 0x01, {0x00, 0x33, 0x44}));
    ASSERT_TRUE(client_.WriteRegisters(kChip, 0x94, {0x5A}));
    ASSERT_TRUE(client_.WriteRegisters(kChip, 0x0A, {0x80, 0x1F}));
    // The first argument selects the inputs to change and the second gives their new levels: here
    // all live inputs go low except the even-field one.
    Chip().SetStatusInputs(kStatusLiveInputs, kStatusEvenField);
    Chip().LatchOverflow(kStatusLumaOverflow | kStatusChromaOverflow);

    ASSERT_TRUE(client_.WriteRegisters(kChip, kSoftwareResetRegister, {0x00}));

    // Every register is compared, so one that the reset misses is found even if this test never
    // wrote it. Status and identity are the two whose expected value does not come from the
    // power-on table.
    for (unsigned index = 0; index < 256; ++index) {
        SCOPED_TRACE(index);
        uint8_t expected = PowerOnValues()[index];
        if (index == kStatusRegister)
            expected = kStatusEvenField;  // live inputs stay, latches clear
        if (index == kIdentityRegister)
            expected = kDefaultIdentity;
        EXPECT_EQ(Chip().Register(static_cast<uint8_t>(index)), expected);
    }
}

// The expected value is the inputs 0xD0 plus those latches whose bit was written as one. Writing
// 0xD1 has bit 0 set and bit 1 clear, so chroma stays, luma goes, and 0xD1 is read back.
TEST_F(BusTest, StatusRegisterKeepsLiveInputsAndClearsLatchesWrittenZero)
{
    struct Case {
        uint8_t written;
        uint8_t expected;
    };
    // Inputs 0xD0 (present, locked, 625 lines) with both latches set.
    const Case cases[] = {
        {0x00, 0xD0},  // clear both
        {0xD1, 0xD1},  // clear luma only, as a field write of bit 1 does
        {0x02, 0xD2},  // clear chroma only
        {0xFF, 0xD3},  // keep both; the inputs ignore the write
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // Each pass starts from 0xD3 again, because the one before may have cleared a latch.
        Chip().SetRegister(kStatusRegister, 0xD3);
        ASSERT_TRUE(client_.WriteRegisters(kChip, kStatusRegister, {c.written}));
        EXPECT_EQ(DriverReadRegister(kStatusRegister), c.expected);
    }
    // Dropping two inputs takes 0x80 and 0x10 out of the 0xD3 left by the last case. Lock (0x40)
    // and both latches (0x03) remain, giving 0x43.
    Chip().SetStatusInputs(kStatusVideoPresent | kStatusLineCount625, 0);
    EXPECT_EQ(DriverReadRegister(kStatusRegister), 0x43u);
}

TEST_F(BusTest, BusyAnswersAreFollowedByTheRealResult)
{
    Chip().SetRegister(0x0F, 0x9C);
    for (unsigned busy : {1u, 3u, 7u}) {
        SCOPED_TRACE(busy);
        Bus().ClearLogs();
        // The client's count runs on through the passes, so only the difference belongs to this
        // one.
        const unsigned before = client_.BusyAnswers();
        Bus().AnswerBusy(busy);
        EXPECT_EQ(DriverReadRegister(0x0F), 0x9Cu);
        EXPECT_EQ(client_.BusyAnswers() - before, busy);
        EXPECT_EQ(Bus().Transactions(),
                  (std::vector<Transaction>{WriteEntry(0x0F, {}), ReadEntry(std::nullopt, {0x9C})}));
        // The log has one element per busy answer, holding the index of the transaction it
        // delayed; hence `busy` zeros.
        EXPECT_EQ(Bus().BusyAnswers(), std::vector<size_t>(busy, 0))
            << "every answer held up the first transaction";
    }
}

TEST_F(BusTest, BusyOperationIsCarriedOutByTheStatusCommand)
{
    client_.Open();
    // Two busy answers cover the write and the first status query. The second query carries the
    // write out and returns its result, so the start is not sent again.
    Bus().AnswerBusy(2);
    EXPECT_EQ(client_.Step(I2C_COMMAND_WRITE, kStartAck, kChip).Status, I2C_STATUS_BUSY);
    EXPECT_EQ(client_.Step(I2C_COMMAND_STATUS, 0).Status, I2C_STATUS_BUSY);
    EXPECT_EQ(client_.Step(I2C_COMMAND_STATUS, 0).Status, I2C_STATUS_NOERROR);
    EXPECT_EQ(client_.Step(I2C_COMMAND_WRITE, kAck, 0x0B).Status, I2C_STATUS_NOERROR);

    // A new operation while one is still answered busy is refused.
    Bus().AnswerBusy(1);
    EXPECT_EQ(client_.Step(I2C_COMMAND_WRITE, kAckStop, 0x44).Status, I2C_STATUS_BUSY);
    EXPECT_EQ(client_.Step(I2C_COMMAND_WRITE, kAckStop, 0x55).Status, I2C_STATUS_ERROR);
    // The refusal leaves the transaction open, with 0x0B still addressed, so a further data byte
    // is accepted.
    EXPECT_EQ(client_.Step(I2C_COMMAND_WRITE, kAckStop, 0x66).Status, I2C_STATUS_NOERROR);
    client_.Close();
    // Neither 0x44 nor 0x55 reached the chip. Had the pending 0x44 been carried out, its stop
    // would have ended the transaction and 0x66 would have had no start before it.
    EXPECT_EQ(Chip().Register(0x0B), 0x66);
}

TEST_F(BusTest, FailTransactionFailsEachTransactionOfAPathInTurn)
{
    // The path: a register write, then a driver register read.
    const auto path = [this] {
        // The result is ignored on purpose: in the first case below this write is the one that
        // fails, and the read must still follow.
        client_.WriteRegisters(kChip, 0x0A, {0x21});
        return DriverReadRegister(0x0A);
    };
    const uint64_t before = Bus().TransactionCount();
    ASSERT_EQ(path(), 0x21u);
    // Fixes the numbering used by the cases: 1 is the register write, 2 the write that selects the
    // register, 3 the read.
    ASSERT_EQ(Bus().TransactionCount() - before, 3u);

    using R = TransactionResult;
    struct Case {
        uint64_t k;
        ULONG readBack;
        uint8_t registerAfter;
        std::vector<TransactionResult> results;  // a failed read ends its packet
    };
    // With k = 1 the data never lands, and the read that follows correctly returns the old 0x00.
    // With k = 2 or 3 the register already holds 0x21 but the read gives up; for k = 2 its second
    // transaction never starts, leaving two log entries.
    const Case cases[] = {
        {1, 0x00, 0x00, {R::Error, R::Ok, R::Ok}},
        {2, 0xFFFFFFFF, 0x21, {R::Ok, R::Error}},
        {3, 0xFFFFFFFF, 0x21, {R::Ok, R::Ok, R::Error}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        // Back to 0x00, so that registerAfter tells a write that landed from one that failed.
        Chip().SetRegister(0x0A, 0x00);
        Bus().ClearLogs();
        const uint64_t failedBefore = Bus().FailedTransactionCount();
        // Counted from this call, 1 being the next transaction. Only that one fails, as the
        // difference of 1 below confirms.
        Bus().FailTransaction(c.k);
        EXPECT_EQ(path(), c.readBack);
        EXPECT_EQ(Bus().FailedTransactionCount() - failedBefore, 1u);
        EXPECT_EQ(Chip().Register(0x0A), c.registerAfter);
        std::vector<TransactionResult> results;
        for (const Transaction& entry : Bus().Transactions())
            results.push_back(entry.result);
        EXPECT_EQ(results, c.results);
    }
}

TEST_F(BusTest, CookiesGuardAccess)
{
    const I2CControl open = client_.Open();
    ASSERT_EQ(open.Status, I2C_STATUS_NOERROR);
    const ULONG cookie = open.Cookie;
    EXPECT_NE(cookie, 0u);

    I2cClient other(Device());
    EXPECT_EQ(other.Open().Status, I2C_STATUS_BUSY) << "held by the first client";
    // Neither a close nor an access with a wrong cookie may disturb the holder, which is why the
    // bus must still be held afterwards.
    EXPECT_EQ(other.CloseWith(cookie + 1), I2C_STATUS_ERROR);
    other.SetCookie(cookie + 1);
    EXPECT_EQ(other.Step(I2C_COMMAND_WRITE, kStartAck, kChip).Status, I2C_STATUS_ERROR);
    EXPECT_TRUE(Bus().IsHeld());
    EXPECT_EQ(Bus().TransactionCount(), 0u) << "a wrong cookie reaches no bus";

    EXPECT_EQ(client_.Close(), I2C_STATUS_NOERROR);
    // The client goes on sending the cookie of its closed access, which the bus no longer accepts.
    EXPECT_EQ(client_.Step(I2C_COMMAND_WRITE, kStartAck, kChip).Status, I2C_STATUS_ERROR)
        << "a stale cookie";
    EXPECT_EQ(client_.Close(), I2C_STATUS_ERROR) << "closed twice";

    const I2CControl reopened = client_.Open();
    EXPECT_EQ(reopened.Status, I2C_STATUS_NOERROR);
    // A new cookie for each open keeps the one from the earlier access from working again.
    EXPECT_NE(reopened.Cookie, cookie);
    EXPECT_NE(reopened.Cookie, 0u);
}

TEST_F(BusTest, RefusedAccessEndsWithTheRefusalTime)
{
    // On virtual time the second of refusals passes through the delays below, not in real waiting.
    kernel::UseVirtualTime();
    const LONGLONG start = kernel::SystemTime();
    Bus().RefuseAccessFor(kernel::kSecond);

    // Retry every 200 us, as the driver does.
    unsigned refusals = 0;
    while (client_.Open().Status != I2C_STATUS_NOERROR) {
        ++refusals;
        LARGE_INTEGER interval;
        // A negative interval is relative to now; a positive one would be an absolute time.
        interval.QuadPart = -200 * kernel::kMicrosecond;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    const LONGLONG waited = kernel::SystemTime() - start;
    // Real time is restored before the checks, so that a failed one cannot leave virtual time on
    // for later tests.
    kernel::UseRealTime();

    // Opens at 0, 200, ... 999,800 us are refused, which makes 1 s / 200 us = 5000. The one at
    // exactly 1 s succeeds, so the wait lasts the full second but less than one more interval.
    EXPECT_EQ(refusals, 5000u);
    EXPECT_GE(waited, kernel::kSecond);
    EXPECT_LT(waited, kernel::kSecond + 200 * kernel::kMicrosecond);
    EXPECT_EQ(client_.Close(), I2C_STATUS_NOERROR);
}

TEST_F(BusTest, ResetAndCloseAbandonTheTransaction)
{
    for (bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "close" : "reset");
        Bus().ClearLogs();
        client_.Open();
        client_.Step(I2C_COMMAND_WRITE, kStartAck, kChip);
        client_.Step(I2C_COMMAND_WRITE, kAck, 0x0A);
        // Sent without a stop, so the byte is received but not yet stored in the register.
        client_.Step(I2C_COMMAND_WRITE, kAck, 0x77);
        if (!byClose) {
            EXPECT_EQ(client_.Step(I2C_COMMAND_RESET, 0).Status, I2C_STATUS_NOERROR);
        }
        client_.Close();
        EXPECT_EQ(Chip().Register(0x0A), PowerOnValues()[0x0A]) << "unfinished data is dropped";
        // The log keeps the dropped byte, and a close in mid-transaction is recorded as a reset
        // just like the explicit command.
        EXPECT_EQ(Bus().Transactions(),
                  std::vector<Transaction>{WriteEntry(0x0A, {0x77}, TransactionResult::Reset)});
    }
}

TEST_F(BusTest, WrongSequencesAnswerError)
{
    struct Step {
        ULONG command;
        ULONG flags;
        UCHAR data;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;  // all but the last answer 0; the last answers error
        std::vector<Transaction> log;
    };
    // `written` stays empty because no case gets as far as a data byte; at most the sub-address
    // has been sent.
    const auto failed = [](TransferKind kind, std::optional<uint8_t> subAddress) {
        Transaction entry;
        entry.kind = kind;
        entry.chipAddress = kChip;
        entry.subAddress = subAddress;
        entry.result = TransactionResult::Error;
        return entry;
    };
    // The first two cases expect an empty log, since without a start no transaction begins. A
    // repeated start is an error here only because it addresses the chip for writing again; for
    // reading it is the normal combined transfer.
    const Case cases[] = {
        {"data without a start", {{I2C_COMMAND_WRITE, kAck, 0x0A}}, {}},
        {"a read before an address", {{I2C_COMMAND_READ, kAck, 0}}, {}},
        {"a read while addressed for writing",
         {{I2C_COMMAND_WRITE, kStartAck, kChip}, {I2C_COMMAND_READ, kAck, 0}},
         {failed(TransferKind::Write, std::nullopt)}},
        {"a write while addressed for reading",
         {{I2C_COMMAND_WRITE, kStartAck, kChip | 1}, {I2C_COMMAND_WRITE, kAck, 0x0A}},
         {failed(TransferKind::Read, std::nullopt)}},
        {"a repeated start for writing",
         {{I2C_COMMAND_WRITE, kStartAck, kChip},
          {I2C_COMMAND_WRITE, kAck, 0x0A},
          {I2C_COMMAND_WRITE, kStartAck, kChip}},
         {failed(TransferKind::Write, 0x0A)}},
        {"a command the bus does not know",
         {{I2C_COMMAND_WRITE, kStartAck, kChip}, {0x40, kAck, 0}},
         {failed(TransferKind::Write, std::nullopt)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bus().ClearLogs();
        client_.Open();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            EXPECT_EQ(client_.Step(step.command, step.flags, step.data).Status,
                      i + 1 == c.steps.size() ? I2C_STATUS_ERROR : I2C_STATUS_NOERROR);
        }
        // A failed transaction stays failed until it ends.
        if (!c.log.empty()) {
            // Even a write that carries a stop is refused. The reset below ends the transaction,
            // whose logged result remains Error.
            EXPECT_EQ(client_.Step(I2C_COMMAND_WRITE, kAckStop, 0x00).Status, I2C_STATUS_ERROR);
        }
        client_.Step(I2C_COMMAND_RESET, 0);
        client_.Close();
        EXPECT_EQ(Bus().Transactions(), c.log);
    }
}

TEST(BusAddressTest, OnlyThePresentChipAtItsAddressAcknowledges)
{
    // `strapped` is the address the chip is configured to answer at, `addressed` the one the
    // client uses.
    struct Case {
        const char* what;
        uint8_t strapped;
        uint8_t addressed;
        bool absent;
        bool refusesReads;
        bool writeAcknowledged;
        bool readAcknowledged;
    };
    const Case cases[] = {
        {"at 0x88", 0x88, 0x88, false, false, true, true},
        {"at 0x8A", 0x8A, 0x8A, false, false, true, true},
        {"nothing at 0x88", 0x8A, 0x88, false, false, false, false},
        {"nothing at 0x8A", 0x88, 0x8A, false, false, false, false},
        {"chip absent", 0x88, 0x88, true, false, false, false},
        {"chip refuses reads", 0x88, 0x88, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoardConfig config;
        config.decoderAddress = c.strapped;
        Board board(config);
        board.Chip().SetAbsent(c.absent);
        board.Chip().SetRefusesReads(c.refusesReads);
        I2cClient client(board.PhysicalDeviceObject());

        EXPECT_EQ(client.WriteRegisters(c.addressed, 0x0A, {0x12}), c.writeAcknowledged);
        EXPECT_EQ(client.ReadRegisters(c.addressed, kIdentityRegister, 1).has_value(),
                  c.readAcknowledged);
        // Looked up in the chip directly, since over the bus an absent or differently addressed
        // chip could not be read.
        EXPECT_EQ(board.Chip().Register(0x0A), c.writeAcknowledged ? 0x12 : PowerOnValues()[0x0A]);

        const std::vector<Transaction> log = board.Bus().Transactions();
        // A transfer nobody acknowledges is logged too, so both attempts have an entry in every
        // case.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].chipAddress, c.addressed);
        EXPECT_EQ(log[0].result, c.writeAcknowledged ? TransactionResult::Ok
                                                     : TransactionResult::NoAcknowledge);
        // A chip that refuses reads acknowledges the address for writing but not the one after the
        // repeated start, and the combined transaction as a whole counts as not acknowledged.
        EXPECT_EQ(log[1].result, c.readAcknowledged ? TransactionResult::Ok
                                                    : TransactionResult::NoAcknowledge);
    }
}

TEST(BusThreadsTest, ClientsOnSeveralThreadsShareTheBus)
{
    Board board;
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::vector<std::thread> threads;
    // Sized before any thread starts and written by each thread only at its own index, so it needs
    // no lock.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&board, &failures, t] {
            I2cClient client(board.PhysicalDeviceObject());
            // Each thread has its own register, 0x40 to 0x43, so a wrong value read back means
            // that transfers of different threads got mixed.
            const auto subAddress = static_cast<uint8_t>(0x40 + t);
            for (int round = 0; round < kRounds; ++round) {
                // Each transfer is retried until the bus is free, as the
                // driver does (without its delay).
                const auto value = static_cast<uint8_t>(round * kThreads + t);
                // A failed transfer is expected while another client holds the bus. Values run up
                // to 49 * 4 + 3 = 199, so they fit a byte and no two rounds or threads share one.
                while (!client.WriteRegisters(kChip, subAddress, {value}))
                    std::this_thread::yield();
                std::optional<std::vector<uint8_t>> read;
                while (!(read = client.ReadRegisters(kChip, subAddress, 1)))
                    std::this_thread::yield();
                if ((*read)[0] != value)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        // The last round leaves 49 * 4 + t, that is 196 to 199.
        EXPECT_EQ(board.Chip().Register(static_cast<uint8_t>(0x40 + t)),
                  (kRounds - 1) * kThreads + t);
    }
    // Attempts turned away at the open start no transaction, so the retries leave no failed
    // entries.
    for (const Transaction& entry : board.Bus().Transactions())
        EXPECT_EQ(entry.result, TransactionResult::Ok);
}

}  // namespace
}  // namespace vexsim::board
