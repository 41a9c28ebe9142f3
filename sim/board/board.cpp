/*
 * Assembles a board and installs its INF text: the text is parsed first, and the driver key is
 * written only when the parse gave no errors.
 */
#include "sim/board/board.h"

namespace vexsim::board {

// The bus takes chip_ and the provider takes bus_, so the members must stay declared in this
// order.
Board::Board(const BoardConfig& config)
    : config_(config),
      chip_(config.decoderAddress, config.identity),
      bus_(chip_),
      provider_(bus_, config.provider)
{
}

std::vector<InfError> Board::Install(std::string_view infText)
{
    InfAddReg parsed = ParseInfAddReg(infText, config_.family);
    if (parsed.errors.empty())
        WriteDriverKey(PhysicalDeviceObject(), parsed.values);
    return std::move(parsed.errors);
}

BuiltBoard BuildBoard(std::string_view infText, const BoardConfig& config)
{
    BuiltBoard built;
    built.board = std::make_unique<Board>(config);
    built.errors = built.board->Install(infText);
    if (!built.errors.empty())
        built.board.reset();
    return built;
}

}  // namespace vexsim::board
