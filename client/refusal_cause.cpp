/*
 * Turns the bus's record of a driver start into one sentence saying why the board was refused. The
 * checks run in a fixed order: provider never opened, identity read, address not acknowledged, and
 * last a summary of the transactions. The first that fits is returned, so their order decides
 * which cause is told when several apply.
 */
#include "client/refusal_cause.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "sim/board/inf_addreg.h"

namespace vexsim::tool {
namespace {

constexpr uint8_t kIdentityRegister = 0x17;
constexpr unsigned kDecoderPart = 14;

bool NamesValue(const std::string& boardText, const std::u16string& name)
{
    // Letter case is ignored because registry value names do not distinguish it: "I2CADDRESS"
    // matches "I2cAddress".
    for (const board::InfValue& value : board::ParseInfAddReg(boardText).values) {
        if (value.name.size() != name.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; i++)
            same = std::tolower(static_cast<int>(value.name[i])) ==
                   std::tolower(static_cast<int>(name[i]));
        if (same)
            return true;
    }
    return false;
}

std::string Byte(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

std::string RefusalCause(board::Board& board, const std::string& boardText)
{
    const std::vector<board::BusOperation> operations = board.Bus().Operations();
    const bool providerOpened =
        std::any_of(operations.begin(), operations.end(), [](const board::BusOperation& op) {
            return op.kind == board::OperationKind::Open && op.status == STATUS_SUCCESS;
        });
    const std::vector<board::Transaction> transactions = board.Bus().Transactions();
    // A recorded transaction, even a failed one, shows the bus was reached, so it outweighs the
    // lack of a successful open.
    if (!providerOpened && transactions.empty())
        return operations.empty() ? "the driver never opened the I2C provider"
                                  : "the I2C provider could not be opened";

    // The identity the driver read: a read of register 0x17, addressed by
    // the sub-address of the transaction before it or its own.
    std::optional<uint8_t> pointer;
    for (const board::Transaction& t : transactions) {
        std::optional<uint8_t> target = t.subAddress;
        if (!target && t.kind == board::TransferKind::Read)
            target = pointer;
        // Moves only after a successful transaction, so a later read without its own sub-address
        // is matched to the register last selected: a good write to sub-address 0x17 followed by a
        // bare read counts as reading 0x17.
        if (t.subAddress && t.result == board::TransactionResult::Ok)
            pointer = t.subAddress;
        if (target == kIdentityRegister && !t.read.empty() &&
            t.result == board::TransactionResult::Ok) {
            const unsigned value = t.read.back();
            // The upper four bits are the part: 0xE0 gives 14 and passes, 0x70 gives 7 and is
            // reported as the mismatch.
            if (value >> 4 != kDecoderPart)
                return "the decoder's identity register read " + Byte(value) + " (part " +
                       std::to_string(value >> 4) + "), not part " +
                       std::to_string(kDecoderPart);
            return "the decoder's identity register read " + Byte(value) +
                   " (part 14), yet the driver refused the board";
        }
    }
    const std::string noAddress = NamesValue(boardText, u"I2cAddress")
                                      ? ""
                                      : "; the board's driver key has no I2cAddress value";
    // Reached only when no identity read succeeded; the first unacknowledged address is the one
    // named.
    for (const board::Transaction& t : transactions)
        if (t.result == board::TransactionResult::NoAcknowledge)
            return "no chip acknowledged address " + Byte(t.chipAddress) +
                   " (the decoder answers at " + Byte(board.Chip().BusAddress()) + ")" +
                   noAddress;
    if (transactions.empty())
        return "the driver made no transaction on the bus" + noAddress;
    // The list cannot be empty here, so back() is valid.
    return "the driver read no identity from the decoder (" +
           std::to_string(transactions.size()) + " bus transaction(s), the last " +
           (transactions.back().result == board::TransactionResult::Ok ? "ok" : "failed") + ")";
}

}  // namespace vexsim::tool
