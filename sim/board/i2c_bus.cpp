/*
 * Simulates a bus controller that serves one cookie holder at a time. OpenAccess grants and
 * withdraws the cookie, Access decides whether a command is refused, held busy or run, and
 * ExecuteLocked passes it to the write, read or reset path that drives the chip. A transaction
 * lives in transaction_ from StartLocked until FinishLocked moves its entry to the log. The entry
 * points take lock_, and the helpers ending in Locked rely on the caller holding it, since one
 * thread cannot lock a std::mutex twice.
 */
#include "sim/board/i2c_bus.h"

#include <utility>

#include "sim/kernel/clock.h"

namespace vexsim::board {
namespace {

// Where the cookies start; any non-zero value would do.
constexpr ULONG kFirstCookie = 0x1000;

bool IsReadAddress(uint8_t addressByte)
{
    return (addressByte & 1) != 0;
}

}  // namespace

// Starts one below the first cookie because OpenAccess increments before handing out, so the first
// holder gets 0x1000.
I2cBus::I2cBus(DecoderChip& chip) : chip_(chip), lastCookie_(kFirstCookie - 1) {}

NTSTATUS I2cBus::OpenAccess(bool open, I2CControl& control)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (open) {
        // Zero means no refusal is armed. A time that has passed stays stored but no longer
        // refuses.
        const bool refused = refusedUntil_ != 0 && kernel::SystemTime() < refusedUntil_;
        if (held_ || refused) {
            control.Status = I2C_STATUS_BUSY;
            busyLog_.push_back(transactions_.size());
        } else {
            // The second increment steps over 0 when the counter wraps, because cookie_ is 0 while
            // nobody holds the bus.
            if (++lastCookie_ == 0)
                ++lastCookie_;
            held_ = true;
            cookie_ = lastCookie_;
            control.Cookie = cookie_;
            control.Status = I2C_STATUS_NOERROR;
        }
        LogLocked(OperationKind::Open, control);
        return STATUS_SUCCESS;
    }

    // held_ has to be tested as well: on a free bus cookie_ is 0, so a record with cookie 0 would
    // otherwise match.
    if (held_ && control.Cookie == cookie_) {
        if (transaction_)
            AbandonLocked();
        // An operation answered busy goes with its holder; if it stayed, the next holder's status
        // command would run it.
        inProgress_.reset();
        held_ = false;
        cookie_ = 0;
        control.Status = I2C_STATUS_NOERROR;
    } else {
        control.Status = I2C_STATUS_ERROR;
    }
    LogLocked(OperationKind::Close, control);
    return STATUS_SUCCESS;
}

NTSTATUS I2cBus::Access(I2CControl& control)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The record is both input and output, so the command is copied first. `data` starts as the
    // caller's byte and comes back unchanged unless a read replaces it.
    const Operation operation{control.Command, control.Flags, control.Data};
    UCHAR data = control.Data;
    ULONG status;
    if (!held_ || control.Cookie != cookie_) {
        status = I2C_STATUS_ERROR;
    } else {
        // Tested first so that a reset gets past a pending operation and any remaining busy
        // answers, without using one up.
        if (operation.command == I2C_COMMAND_RESET) {
            inProgress_.reset();
            status = ExecuteLocked(operation, data);
        } else if (inProgress_ && operation.command != I2C_COMMAND_STATUS) {
            // Neither operation runs: the pending one is dropped and the new one refused, but the
            // open transaction is not marked failed.
            inProgress_.reset();
            status = I2C_STATUS_ERROR;
        } else if (busyAnswers_ > 0) {
            // After AnswerBusy(2), a write takes the count to 1 and is kept in inProgress_, the
            // next status takes it to 0 and is also busy, and the status after that runs the
            // write.
            --busyAnswers_;
            busyLog_.push_back(transactions_.size());
            if (operation.command != I2C_COMMAND_STATUS)
                inProgress_ = operation;
            status = I2C_STATUS_BUSY;
        } else if (operation.command == I2C_COMMAND_STATUS) {
            if (inProgress_) {
                // Copied out because the reset destroys the stored operation. If it was a read,
                // its byte comes back in the status command's Data.
                const Operation pending = *inProgress_;
                inProgress_.reset();
                status = ExecuteLocked(pending, data);
            } else {
                status = lastStatus_;
            }
        } else {
            status = ExecuteLocked(operation, data);
        }
        lastStatus_ = status;
    }
    control.Data = data;
    control.Status = status;
    LogLocked(OperationKind::Access, control);
    return STATUS_SUCCESS;
}

ULONG I2cBus::ExecuteLocked(const Operation& operation, UCHAR& data)
{
    switch (operation.command) {
    case I2C_COMMAND_WRITE:
        return WriteLocked(operation);
    case I2C_COMMAND_READ:
        return ReadLocked(operation, data);
    case I2C_COMMAND_RESET:
        if (transaction_)
            AbandonLocked();
        return I2C_STATUS_NOERROR;
    default:
        // The flags go in as 0, so an unknown command fails the open transaction without ending
        // it, even if it carried a stop.
        return transaction_ ? FailLocked(TransactionResult::Error, 0) : I2C_STATUS_ERROR;
    }
}

ULONG I2cBus::WriteLocked(const Operation& operation)
{
    if (operation.flags & I2C_FLAGS_START) {
        // A start after a failure logs the failed transaction and then begins a new, counted one;
        // only an intact transaction takes the repeated start path.
        if (transaction_ && transaction_->failed)
            FinishLocked();
        return transaction_ ? RepeatedStartLocked(operation.data, operation.flags)
                            : StartLocked(operation.data, operation.flags);
    }
    if (!transaction_)
        return I2C_STATUS_ERROR;
    OpenTransaction& transaction = *transaction_;
    if (transaction.failed || transaction.reading)
        return FailLocked(TransactionResult::Error, operation.flags);

    if (!transaction.entry.subAddress) {
        transaction.entry.subAddress = operation.data;
    } else {
        // entry.written is the log's copy, while `unwritten` waits for the commit and is emptied
        // on failure, so a logged byte need not have reached the chip.
        transaction.entry.written.push_back(operation.data);
        transaction.unwritten.push_back(operation.data);
    }
    if (operation.flags & I2C_FLAGS_STOP) {
        // The commit must come first, because FinishLocked destroys the transaction that holds the
        // unwritten bytes.
        CommitWritePhaseLocked();
        FinishLocked();
    }
    return I2C_STATUS_NOERROR;
}

ULONG I2cBus::ReadLocked(const Operation& operation, UCHAR& data)
{
    if (!transaction_)
        return I2C_STATUS_ERROR;
    OpenTransaction& transaction = *transaction_;
    // A start needs an address byte, which only a write carries.
    if (transaction.failed || !transaction.reading || (operation.flags & I2C_FLAGS_START))
        return FailLocked(TransactionResult::Error, operation.flags);

    data = chip_.ReadNext();
    transaction.entry.read.push_back(data);
    if (operation.flags & I2C_FLAGS_STOP)
        FinishLocked();
    return I2C_STATUS_NOERROR;
}

ULONG I2cBus::StartLocked(uint8_t addressByte, ULONG flags)
{
    ++transactionCount_;
    transaction_ = OpenTransaction{};
    OpenTransaction& transaction = *transaction_;
    transaction.entry.chipAddress = static_cast<uint8_t>(addressByte & 0xFE);
    transaction.entry.kind = IsReadAddress(addressByte) ? TransferKind::Read : TransferKind::Write;

    // The count was raised above, so 1 armed on a fresh bus matches the first start and the
    // disarmed 0 does not match. The fault fires once.
    if (failAtTransaction_ == transactionCount_) {
        failAtTransaction_ = 0;
        ++failedTransactions_;
        return FailLocked(TransactionResult::Error, flags);
    }
    if (!chip_.Acknowledges(addressByte) || (IsReadAddress(addressByte) && chip_.RefusesReads()))
        return FailLocked(TransactionResult::NoAcknowledge, flags);

    transaction.reading = IsReadAddress(addressByte);
    if (flags & I2C_FLAGS_STOP)
        FinishLocked();
    return I2C_STATUS_NOERROR;
}

ULONG I2cBus::RepeatedStartLocked(uint8_t addressByte, ULONG flags)
{
    OpenTransaction& transaction = *transaction_;
    // With the transaction at 0x8A, only 0x8B passes: 0x8A asks for a write again and 0x89 names
    // another address.
    if (transaction.reading || !IsReadAddress(addressByte) ||
        (addressByte & 0xFE) != transaction.entry.chipAddress)
        return FailLocked(TransactionResult::Error, flags);

    // The repeated start ends the write phase properly.
    CommitWritePhaseLocked();
    // The written data is already with the chip here, so a missing acknowledge fails the
    // transaction without taking the write back.
    if (!chip_.Acknowledges(addressByte) || chip_.RefusesReads())
        return FailLocked(TransactionResult::NoAcknowledge, flags);

    transaction.reading = true;
    transaction.entry.kind =
        transaction.entry.subAddress ? TransferKind::WriteThenRead : TransferKind::Read;
    if (flags & I2C_FLAGS_STOP)
        FinishLocked();
    return I2C_STATUS_NOERROR;
}

ULONG I2cBus::FailLocked(TransactionResult result, ULONG flags)
{
    // Needs an open transaction. Dropping the unwritten bytes at the first failure keeps a later
    // stop from delivering them.
    OpenTransaction& transaction = *transaction_;
    if (!transaction.failed) {
        transaction.failed = true;
        transaction.entry.result = result;
        transaction.unwritten.clear();
    }
    if (flags & I2C_FLAGS_STOP)
        FinishLocked();
    return I2C_STATUS_ERROR;
}

void I2cBus::CommitWritePhaseLocked()
{
    OpenTransaction& transaction = *transaction_;
    // A phase that got only a sub-address still goes to the chip, with no data bytes.
    if (transaction.reading || !transaction.entry.subAddress)
        return;
    chip_.Write(*transaction.entry.subAddress, transaction.unwritten);
    transaction.unwritten.clear();
}

void I2cBus::AbandonLocked()
{
    // Nothing is committed here, so the unwritten bytes vanish with the transaction. An earlier
    // failure keeps its own result instead of Reset.
    OpenTransaction& transaction = *transaction_;
    if (!transaction.failed)
        transaction.entry.result = TransactionResult::Reset;
    FinishLocked();
}

void I2cBus::FinishLocked()
{
    // References into the transaction dangle after this, so callers that hold one must return
    // without using it.
    transactions_.push_back(std::move(transaction_->entry));
    transaction_.reset();
}

void I2cBus::LogLocked(OperationKind kind, const I2CControl& control)
{
    BusOperation operation;
    operation.kind = kind;
    if (kind == OperationKind::Access) {
        operation.command = control.Command;
        operation.flags = control.Flags;
        operation.data = control.Data;
    }
    operation.cookie = control.Cookie;
    operation.status = control.Status;
    operations_.push_back(operation);
}

void I2cBus::AnswerBusy(unsigned count)
{
    std::lock_guard<std::mutex> guard(lock_);
    busyAnswers_ = count;
}

void I2cBus::FailTransaction(uint64_t k)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Turns a relative k into an absolute count: with 5 transactions started, k = 2 arms the 7th.
    failAtTransaction_ = k == 0 ? 0 : transactionCount_ + k;
}

void I2cBus::RefuseAccessFor(LONGLONG interval)
{
    std::lock_guard<std::mutex> guard(lock_);
    refusedUntil_ = kernel::SystemTime() + interval;
}

void I2cBus::ClearFaults()
{
    std::lock_guard<std::mutex> guard(lock_);
    busyAnswers_ = 0;
    failAtTransaction_ = 0;
    refusedUntil_ = 0;
}

uint64_t I2cBus::TransactionCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return transactionCount_;
}

uint64_t I2cBus::FailedTransactionCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return failedTransactions_;
}

bool I2cBus::IsHeld() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return held_;
}

std::vector<Transaction> I2cBus::Transactions() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return transactions_;
}

std::vector<BusOperation> I2cBus::Operations() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return operations_;
}

std::vector<size_t> I2cBus::BusyAnswers() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return busyLog_;
}

void I2cBus::ClearLogs()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Counters, faults and an open transaction stay. That transaction is logged at index 0 when it
    // ends.
    transactions_.clear();
    operations_.clear();
    busyLog_.clear();
}

}  // namespace vexsim::board
