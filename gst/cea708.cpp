#include "gst/cea708.h"

#include <algorithm>

namespace vexsim::gst {
namespace {

// Channel 1's miscellaneous control codes (after 0x14).
constexpr uint8_t kResumeCaptionLoading = 0x20;
constexpr uint8_t kEraseDisplayedMemory = 0x2C;
constexpr uint8_t kEraseNonDisplayedMemory = 0x2E;
constexpr uint8_t kEndOfCaption = 0x2F;

// CEA-708 commands and their limits.
constexpr uint8_t kDeleteWindows = 0x8C;
constexpr uint8_t kDefineWindow0 = 0x98;
constexpr uint8_t kSetPenLocation = 0x92;
constexpr uint8_t kDisplayWindows = 0x89;
constexpr uint8_t kEndOfText = 0x03;
constexpr uint8_t kWindow0 = 0x01;  // a window bitmap with window 0 only
constexpr size_t kBlockBytes = 31;  // a service block's data
constexpr uint8_t kService = 1;

// cc_data: marker bits, valid, and the type (DTVCC packet start or data).
constexpr uint8_t kDtvccStart = 0xFF;
constexpr uint8_t kDtvccData = 0xFE;

// The row a preamble address code of channel 1 names, or 0.
int RowOf(uint8_t first, uint8_t second)
{
    static constexpr int kRows[8][2] = {{11, 0}, {1, 2}, {3, 4}, {12, 13},
                                        {14, 15}, {5, 6}, {7, 8}, {9, 10}};
    if (first < 0x10 || first > 0x17 || second < 0x40)
        return 0;
    return kRows[first - 0x10][(second & 0x20) ? 1 : 0];
}

using Command = std::vector<uint8_t>;

}  // namespace

void PopOnToService::Reset()
{
    *this = PopOnToService();
}

void PopOnToService::Feed(uint8_t first, uint8_t second)
{
    first &= 0x7F;
    second &= 0x7F;
    if (first >= 0x10 && first <= 0x17) {
        // Control codes come twice: the second of a pair is not acted on.
        if (first == lastFirst_ && second == lastSecond_) {
            lastFirst_ = lastSecond_ = 0;
            return;
        }
        lastFirst_ = first;
        lastSecond_ = second;
        Control(first, second);
        return;
    }
    lastFirst_ = lastSecond_ = 0;
    if (first < 0x20 || !loading_)
        return;  // a null pair, channel 2, or text outside a pop-on caption
    std::string& text = hidden_[row_];
    for (uint8_t c : {first, second}) {
        if (c < 0x20)
            continue;
        if (text.size() <= column_)
            text.resize(column_ + 1, ' ');
        text[column_++] = static_cast<char>(c);
    }
}

void PopOnToService::Control(uint8_t first, uint8_t second)
{
    if (const int row = RowOf(first, second); row > 0) {
        row_ = row;
        column_ = (second & 0x10) ? ((second & 0x0E) >> 1) * 4u : 0;
        return;
    }
    if (first != 0x14)
        return;  // mid-row codes, special characters, tab offsets
    switch (second) {
    case kResumeCaptionLoading:
        loading_ = true;
        break;
    case kEraseNonDisplayedMemory:
        hidden_.clear();
        break;
    case kEraseDisplayedMemory:
        shown_.clear();
        Show();
        break;
    case kEndOfCaption:
        std::swap(hidden_, shown_);
        Show();
        break;
    case 0x25:  // roll-up, 2 to 4 rows
    case 0x26:
    case 0x27:
    case 0x29:  // paint-on
    case 0x2A:  // text mode
    case 0x2B:
        loading_ = false;  // captions not pop-on are not translated
        break;
    default:
        break;  // editing and attribute codes
    }
}

// Window 0 deleted, then, with a caption shown, defined visible over the
// caption's rows (placed where line 21 puts them: 15 rows of 32 columns
// over the middle 80% of the picture) and written row by row.
void PopOnToService::Show()
{
    std::vector<Command> commands = {{kDeleteWindows, kWindow0}};
    if (!shown_.empty()) {
        const int top = shown_.begin()->first, bottom = shown_.rbegin()->first;
        size_t columns = 1;
        for (const auto& [row, text] : shown_)
            columns = std::max(columns, text.size());
        const uint8_t visibleLocked = 0x38;
        // Relative positions (percent); anchored at the lower left corner.
        const uint8_t relativeBottom = static_cast<uint8_t>(0x80 | (10 + bottom * 80 / 15));
        const uint8_t left = 10;
        const uint8_t anchorAndRows = static_cast<uint8_t>(6 << 4 | (bottom - top));
        const uint8_t columnCount = static_cast<uint8_t>(std::min<size_t>(columns, 32) - 1);
        const uint8_t styles = (1 << 3) | 1;  // predefined window and pen style 1
        commands.push_back({kDefineWindow0, visibleLocked, relativeBottom, left, anchorAndRows,
                            columnCount, styles});
        for (const auto& [row, text] : shown_) {
            commands.push_back({kSetPenLocation, static_cast<uint8_t>(row - top), 0});
            for (char c : text)
                commands.push_back({static_cast<uint8_t>(c)});
        }
        commands.push_back({kEndOfText});
        commands.push_back({kDisplayWindows, kWindow0});
    }
    // Whole commands into service blocks, a packet each (a receiver may
    // read only a packet's first block).
    std::vector<std::vector<uint8_t>> packets;
    Command block;
    auto closeBlock = [&] {
        if (block.empty())
            return;
        packets.push_back({static_cast<uint8_t>(kService << 5 | block.size())});
        packets.back().insert(packets.back().end(), block.begin(), block.end());
        block.clear();
    };
    for (const Command& command : commands) {
        if (block.size() + command.size() > kBlockBytes)
            closeBlock();
        block.insert(block.end(), command.begin(), command.end());
    }
    closeBlock();
    // A receiver takes a packet as whole when the next one starts: a
    // packet of nothing after them.
    packets.emplace_back();
    for (const std::vector<uint8_t>& packet : packets)
        Send(packet);
}

// One DTVCC packet: its header (sequence number, size in pairs of bytes),
// the blocks, a null block to make it even; then as cc_data triplets.
void PopOnToService::Send(const std::vector<uint8_t>& blocks)
{
    std::vector<uint8_t> packet = {0};
    packet.insert(packet.end(), blocks.begin(), blocks.end());
    if (packet.size() % 2)
        packet.push_back(0);
    packet[0] = static_cast<uint8_t>((sequence_ & 3) << 6 | packet.size() / 2);
    sequence_++;
    for (size_t i = 0; i < packet.size(); i += 2) {
        ccData_.push_back(i == 0 ? kDtvccStart : kDtvccData);
        ccData_.push_back(packet[i]);
        ccData_.push_back(packet[i + 1]);
    }
}

std::vector<uint8_t> PopOnToService::TakeCcData()
{
    std::vector<uint8_t> taken;
    taken.swap(ccData_);
    return taken;
}

}  // namespace vexsim::gst
