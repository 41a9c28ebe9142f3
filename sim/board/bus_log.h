// What the board's I2C bus carried, as two logs:
//  - transactions: one entry per transaction, from its start condition to
//    the stop, reset or close that ends it (a repeated start continues the
//    same transaction); an entry is added when the transaction ends;
//  - operations: every call of the provider's entry points with the
//    control record as the provider left it, so a test can check the exact
//    sequence of commands, flags and data a driver sends.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/i2c.h"

namespace vexsim::board {

enum class TransferKind {
    Write,          // sub-address and data bytes
    Read,           // read from the chip's register pointer
    WriteThenRead,  // sub-address, repeated start, read
};

enum class TransactionResult {
    Ok,             // ended by a stop
    NoAcknowledge,  // no chip answered the address (or it refused a read)
    Error,          // a byte the bus could not carry, or a failure injected
    Reset,          // abandoned by a reset command or by closing access
};

struct Transaction {
    TransferKind kind = TransferKind::Write;
    uint8_t chipAddress = 0;            // 8-bit form, bit 0 clear
    std::optional<uint8_t> subAddress;  // absent when none was written
    std::vector<uint8_t> written;       // data bytes after the sub-address
    std::vector<uint8_t> read;
    TransactionResult result = TransactionResult::Ok;

    bool operator==(const Transaction& other) const;
};

enum class OperationKind { Open, Close, Access };

struct BusOperation {
    OperationKind kind = OperationKind::Access;
    ULONG command = 0;  // Access only
    ULONG flags = 0;    // Access only
    UCHAR data = 0;     // Access only: the byte written, or the byte read
    ULONG cookie = 0;   // as handed out (Open) or passed in (Close, Access)
    ULONG status = 0;   // the Status the provider answered

    bool operator==(const BusOperation& other) const;
};

std::ostream& operator<<(std::ostream& out, TransferKind kind);
std::ostream& operator<<(std::ostream& out, TransactionResult result);
std::ostream& operator<<(std::ostream& out, const Transaction& transaction);
std::ostream& operator<<(std::ostream& out, OperationKind kind);
std::ostream& operator<<(std::ostream& out, const BusOperation& operation);

}  // namespace vexsim::board
