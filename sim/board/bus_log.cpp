/*
 * Compares and prints the entries of the two bus logs. Equality covers every field, so an expected
 * entry must state the result or status as well as the data. The printers build on one another: a
 * record's printer calls the one for its kind or result and passes bytes through Hex, which puts
 * the stream's format back so that later numbers print as the caller set them.
 */
#include "sim/board/bus_log.h"

#include <iomanip>

namespace vexsim::board {
namespace {

// Prints a byte as 0xNN without changing the stream's format.
struct Hex {
    // Wider than a byte on purpose: a uint8_t would print as a character, and an operation's
    // 32-bit flags must fit too.
    unsigned value;
};

std::ostream& operator<<(std::ostream& out, Hex hex)
{
    // The base, case and fill stay set on a stream until changed, so they are saved here; the
    // width needs no saving because it resets after one output.
    const std::ios_base::fmtflags flags = out.flags();
    const char fill = out.fill();
    out << "0x" << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << hex.value;
    out.flags(flags);
    out.fill(fill);
    return out;
}

void PrintBytes(std::ostream& out, const std::vector<uint8_t>& bytes)
{
    out << '{';
    for (size_t i = 0; i < bytes.size(); ++i)
        out << (i == 0 ? "" : " ") << Hex{bytes[i]};
    out << '}';
}

}  // namespace

// An absent sub-address differs from a sub-address of 0, and the byte lists must match in order
// and length.
bool Transaction::operator==(const Transaction& other) const
{
    return kind == other.kind && chipAddress == other.chipAddress &&
           subAddress == other.subAddress && written == other.written && read == other.read &&
           result == other.result;
}

bool BusOperation::operator==(const BusOperation& other) const
{
    return kind == other.kind && command == other.command && flags == other.flags &&
           data == other.data && cookie == other.cookie && status == other.status;
}

std::ostream& operator<<(std::ostream& out, TransferKind kind)
{
    switch (kind) {
    case TransferKind::Write:
        return out << "write";
    case TransferKind::Read:
        return out << "read";
    case TransferKind::WriteThenRead:
        return out << "write-then-read";
    }
    // Reached only by a value outside the enumerators, which prints as its number instead of
    // vanishing from a test's message.
    return out << "transfer " << static_cast<int>(kind);
}

std::ostream& operator<<(std::ostream& out, TransactionResult result)
{
    switch (result) {
    case TransactionResult::Ok:
        return out << "ok";
    case TransactionResult::NoAcknowledge:
        return out << "no acknowledge";
    case TransactionResult::Error:
        return out << "error";
    case TransactionResult::Reset:
        return out << "reset";
    }
    return out << "result " << static_cast<int>(result);
}

// A write of 0x01 to register 0x16 prints as "write chip 0x88 sub 0x16 written {0x01} read {}:
// ok".
std::ostream& operator<<(std::ostream& out, const Transaction& transaction)
{
    out << transaction.kind << " chip " << Hex{transaction.chipAddress};
    if (transaction.subAddress)
        out << " sub " << Hex{*transaction.subAddress};
    out << " written ";
    PrintBytes(out, transaction.written);
    out << " read ";
    PrintBytes(out, transaction.read);
    return out << ": " << transaction.result;
}

std::ostream& operator<<(std::ostream& out, OperationKind kind)
{
    switch (kind) {
    case OperationKind::Open:
        return out << "open";
    case OperationKind::Close:
        return out << "close";
    case OperationKind::Access:
        return out << "access";
    }
    return out << "operation " << static_cast<int>(kind);
}

std::ostream& operator<<(std::ostream& out, const BusOperation& operation)
{
    out << operation.kind;
    // Open and Close carry no command, flags or data, so printing their defaults would only
    // mislead.
    if (operation.kind == OperationKind::Access)
        out << " command " << operation.command << " flags " << Hex{operation.flags} << " data "
            << Hex{operation.data};
    return out << " cookie " << operation.cookie << " status " << operation.status;
}

}  // namespace vexsim::board
