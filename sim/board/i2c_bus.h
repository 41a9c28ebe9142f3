// The board's I2C bus controller, driven one control record at a time as
// the provider's two entry points hand them over.
//
// Access. An open while nobody holds the bus hands out a fresh non-zero
// cookie (never handed out again); while somebody holds it, or while
// access is refused for a time, the open answers busy. A close must pass
// the cookie of the holder, else it answers error and the bus stays held;
// a close in the middle of a transaction abandons it. Every bus operation
// must carry the holder's cookie: a wrong or stale one answers error and
// leaves the bus as it was.
//
// Transactions, byte by byte:
//  - write with start: the address byte, bit 0 the direction (1 read).
//    The chip acknowledges its own address; anything else is no
//    acknowledge. Inside a transaction this is a repeated start, which the
//    chip accepts only to turn its write phase into a read at the same
//    address.
//  - write: the first byte of a write phase is the sub-address, the
//    following ones data for consecutive registers;
//  - read: the next register byte into Data (only once addressed for
//    reading);
//  - stop (a flag on the last byte) ends the transaction;
//  - status: the status of the operation in progress (see busy below), or
//    of the last operation when none is in progress;
//  - reset: abandons the transaction, its unwritten bytes with it.
// The chip carries a write phase's data out when the phase ends properly,
// at the stop or at the repeated start; a reset, an error or a close
// before then discards it. A wrong sequence (data without a start, a read
// before a read address, a write while addressed for reading, a command
// not known) answers error; inside a transaction it fails the
// transaction, whose further bytes then answer error until a stop, reset,
// close or new start ends it.
//
// Faults on demand:
//  - busy N times: the next N operations (resets and operations with a
//    wrong cookie excepted) answer busy. An operation answered busy stays
//    in progress; the status commands that follow also count towards N,
//    and the first one after N is used up carries the operation out and
//    answers its real result. A new operation while one is in progress
//    answers error.
//  - fail transaction k: the k-th transaction started from now fails on
//    its address byte with error.
//  - refuse access for a time: opens answer busy until the kernel's clock
//    (virtual or real) has moved on by the given interval.
// The transaction counter counts every start outside a transaction, so a
// test can count the transactions of a driver path once and then fail
// each in turn.
//
// All member functions are safe to call from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/kernel.h"
#include "platform/i2c.h"
#include "sim/board/bus_log.h"
#include "sim/board/decoder_chip.h"

namespace vexsim::board {

class I2cBus {
public:
    explicit I2cBus(DecoderChip& chip);

    I2cBus(const I2cBus&) = delete;
    I2cBus& operator=(const I2cBus&) = delete;

    // The provider's entry points; both answer in control.Status and
    // return STATUS_SUCCESS.
    NTSTATUS OpenAccess(bool open, I2CControl& control);
    NTSTATUS Access(I2CControl& control);

    // ---- Faults ----
    void AnswerBusy(unsigned count);
    // 1 fails the next transaction; 0 disarms.
    void FailTransaction(uint64_t k);
    // `interval` in 100 ns units of the kernel's clock.
    void RefuseAccessFor(LONGLONG interval);
    void ClearFaults();

    // ---- State and logs ----
    uint64_t TransactionCount() const;
    // Transactions FailTransaction has failed since the bus was made.
    uint64_t FailedTransactionCount() const;
    bool IsHeld() const;
    std::vector<Transaction> Transactions() const;
    std::vector<BusOperation> Operations() const;
    // One entry per busy answer (opens included): the index in
    // Transactions() of the transaction it held up, the one open then or
    // else the next to start.
    std::vector<size_t> BusyAnswers() const;
    void ClearLogs();

private:
    struct Operation {
        ULONG command;
        ULONG flags;
        UCHAR data;
    };

    // The transaction between its start and its end.
    struct OpenTransaction {
        Transaction entry;
        bool failed = false;
        bool reading = false;
        std::vector<uint8_t> unwritten;  // data of the write phase not yet carried out
    };

    ULONG ExecuteLocked(const Operation& operation, UCHAR& data);
    ULONG WriteLocked(const Operation& operation);
    ULONG ReadLocked(const Operation& operation, UCHAR& data);
    ULONG StartLocked(uint8_t addressByte, ULONG flags);
    ULONG RepeatedStartLocked(uint8_t addressByte, ULONG flags);
    // Fails the open transaction (keeping a first failure's result); a stop
    // in `flags` then ends it.
    ULONG FailLocked(TransactionResult result, ULONG flags);
    void CommitWritePhaseLocked();
    void AbandonLocked();
    void FinishLocked();
    void LogLocked(OperationKind kind, const I2CControl& control);

    DecoderChip& chip_;

    mutable std::mutex lock_;
    bool held_ = false;
    ULONG cookie_ = 0;      // of the holder
    ULONG lastCookie_ = 0;  // the last one handed out
    std::optional<OpenTransaction> transaction_;
    std::optional<Operation> inProgress_;  // answered busy, not yet carried out
    ULONG lastStatus_ = I2C_STATUS_NOERROR;

    unsigned busyAnswers_ = 0;
    uint64_t failAtTransaction_ = 0;  // 0: none
    LONGLONG refusedUntil_ = 0;

    uint64_t transactionCount_ = 0;
    uint64_t failedTransactions_ = 0;
    std::vector<Transaction> transactions_;
    std::vector<BusOperation> operations_;
    std::vector<size_t> busyLog_;
};

}  // namespace vexsim::board
