// The decoder's picture on the video port: source, window, controls, VBI.
#include "sim/board/renderer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "sim/board/picture_controls.h"
#include "sim/board/vbi_encoder.h"

namespace vexsim::board {
namespace {

// The active picture in full-scale sample positions after sync, and the
// vertical delay (half lines) at which its first line arrives.
constexpr long long kActiveStart = 150;
constexpr long long kActiveWidth = 750;
constexpr long long kHScaleOne = 4096;
constexpr int kPictureTopDelay = 26;
constexpr int kVScaleOne = 512;

// The buffer cut into equal lines, one per line of the device's range.
struct Lines {
    uint32_t count = 1;
    size_t pitch = 0;
};

Lines CutIntoLines(const ddraw::FieldPicture& field, size_t length)
{
    Lines lines;
    if (field.endLine >= field.startLine)
        lines.count = field.endLine - field.startLine + 1;
    lines.pitch = length / lines.count;
    return lines;
}

void FillBlack(uint8_t* bytes, size_t count)
{
    // One black pixel, then the bytes written so far copied on after them.
    const uint8_t pixel[2] = {kBlack.y, kBlack.cb};
    size_t done = std::min<size_t>(count, 2);
    std::memcpy(bytes, pixel, done);
    for (; done < count; done *= 2)
        std::memcpy(bytes + done, bytes, std::min(done, count - done));
}

long long FloorDivide(long long a, long long b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

RendererConfig ConfigFromBoard(Board& board)
{
    RendererConfig config;
    config.wiring = ReadBoardWiring(board.PhysicalDeviceObject());
    return config;
}

Renderer::Renderer(Board& board, RendererConfig config) : board_(board), config_(std::move(config))
{
}

VideoPattern Renderer::RoutedPattern(const DecoderSettings& settings) const
{
    const int input = settings.Input();
    if (input < 0 || config_.wiring.inputs[input] == Connector::None)
        return VideoPattern::None;
    switch (input) {
    case 0:
        return VideoPattern::ColourBars;
    case 1:
        return VideoPattern::Ramp;
    default:
        return VideoPattern::None;
    }
}

bool Renderer::Monochrome(const DecoderSettings& settings) const
{
    const int input = settings.Input();
    if (input < 0)
        return false;
    const Connector connector = config_.wiring.inputs[input];
    return (connector == Connector::SVideo && !settings.sVideoPath) ||
           (connector == Connector::Composite && settings.sVideoPath);
}

bool Renderer::OutputEnabled() const
{
    return ReadDecoderSettings(board_.Chip()).outputEnableBit ==
           config_.wiring.outputEnablePolarity;
}

void Renderer::UpdateStatus() const
{
    const bool signal = RoutedPattern(ReadDecoderSettings(board_.Chip())) != VideoPattern::None;
    board_.Chip().SetStatusInputs(kStatusVideoPresent | kStatusHorizontalLock | kStatusLineCount625,
                                  signal ? kStatusVideoPresent | kStatusHorizontalLock : 0);
}

bool Renderer::FieldComesDue() const
{
    UpdateStatus();
    return OutputEnabled();
}

void Renderer::Render(const ddraw::FieldPicture& field, uint8_t* buffer, size_t length) const
{
    const DecoderSettings settings = ReadDecoderSettings(board_.Chip());
    if (field.kind == DDOPENCAPTURE_VBI)
        RenderVbi(field, settings, buffer, length);
    else
        RenderVideo(field, settings, buffer, length);
}

namespace {

// Writes delivered lines of a field: its picture on one surface line.
class LineWriter {
public:
    LineWriter(const DecoderSettings& settings, VideoPattern pattern, bool monochrome,
               size_t pitch)
        : settings_(settings),
          pattern_(pattern),
          controls_(settings, monochrome),
          sourcePerLine_(kVScaleOne - settings.vScale),
          sourcePerPixel_(kHScaleOne + settings.hScale),
          width_(std::min<size_t>(settings.hActive, pitch / 2))
    {
        // The source sample under each delivered pixel, the same on every line.
        samples_.resize(width_);
        for (size_t x = 0; x < width_; ++x) {
            const long long position =
                (settings_.hDelay + static_cast<long long>(x)) * sourcePerPixel_ -
                kActiveStart * kHScaleOne;
            samples_[x] =
                static_cast<int>(FloorDivide(position * kSourceWidth, kActiveWidth * kHScaleOne));
        }
    }

    // The lines of one field the decoder sends: its active field lines
    // within the vertical active count, scaled. Unbounded when the scale
    // does not advance down the field.
    long long FieldHeight() const
    {
        if (sourcePerLine_ <= 0)
            return std::numeric_limits<long long>::max();
        const long long active =
            std::min<long long>(settings_.vActive / 2, kSourceFieldLines) * kVScaleOne;
        return (active + sourcePerLine_ - 1) / sourcePerLine_;
    }

    // The last line written of a field, which a line of the same row
    // pixels copies instead of drawing them again.
    struct Written {
        const uint8_t* bytes = nullptr;
        DWORD field = 0;
        int rowKey = 0;
    };

    // Delivered line `line` of field `field`; lines past the vertical
    // active count leave `out` as it is (black).
    void Write(long long line, DWORD field, uint8_t* out, Written* last) const
    {
        const long long windowRow = line * sourcePerLine_;
        if (windowRow >= static_cast<long long>(settings_.vActive / 2) * kVScaleOne)
            return;
        const long long row = FloorDivide(
            windowRow + (static_cast<int>(settings_.vDelay) - kPictureTopDelay) * kVScaleOne / 2,
            kVScaleOne);
        const int frameLine = row < 0 ? -1 : static_cast<int>(2 * row + field % 2);
        const int rowKey = RowKey(pattern_, frameLine);
        if (last->bytes != nullptr && last->field == field && last->rowKey == rowKey) {
            std::memcpy(out, last->bytes, 2 * width_);
            return;
        }
        *last = Written{out, field, rowKey};

        Yuv pairChroma;
        // A run of equal source pixels (a bar) goes through the controls once.
        Yuv source = SourcePixel(pattern_, samples_.empty() ? 0 : samples_[0], frameLine, field);
        Yuv pixel = controls_.Apply(source);
        for (size_t x = 0; x < width_; ++x) {
            const Yuv next = SourcePixel(pattern_, samples_[x], frameLine, field);
            if (!(next == source)) {
                source = next;
                pixel = controls_.Apply(source);
            }
            if (x % 2 == 0)
                pairChroma = pixel;
            out[2 * x] = pixel.y;
            out[2 * x + 1] = x % 2 ? pairChroma.cr : pairChroma.cb;
        }
    }

private:
    const DecoderSettings& settings_;
    const VideoPattern pattern_;
    const PictureControls controls_;
    const long long sourcePerLine_;   // field lines x 512
    const long long sourcePerPixel_;  // samples x 4096
    const size_t width_;
    std::vector<int> samples_;
};

}  // namespace

void Renderer::RenderVideo(const ddraw::FieldPicture& field, const DecoderSettings& settings,
                           uint8_t* buffer, size_t length) const
{
    FillBlack(buffer, length);
    const Lines lines = CutIntoLines(field, length);
    const LineWriter writer(settings, RoutedPattern(settings), Monochrome(settings), lines.pitch);
    // A range taller than a field takes the interleaved frame: polarity 0
    // carries the even frame lines, so its lines land on the even surface
    // lines and the other field's on the odd ones. The field that arrives
    // now supplies its polarity's lines, the one before it the rest; before
    // the first field those lines stay black.
    const bool woven = lines.count > writer.FieldHeight();

    // One last line for each of the two fields a woven frame interleaves.
    LineWriter::Written last[2];
    for (uint32_t i = 0; i < lines.count; ++i) {
        const uint32_t surfaceLine = field.startLine + i;
        if (surfaceLine < config_.videoSurfaceOrigin)
            continue;
        const uint32_t delivered = surfaceLine - config_.videoSurfaceOrigin;
        uint8_t* out = buffer + size_t{i} * lines.pitch;
        if (!woven) {
            writer.Write(delivered, field.fieldNumber, out, &last[0]);
            continue;
        }
        if (delivered % 2 == field.polarity)
            writer.Write(delivered / 2, field.fieldNumber, out, &last[0]);
        else if (field.fieldNumber > 0)
            writer.Write(delivered / 2, field.fieldNumber - 1, out, &last[1]);
    }
}

void Renderer::RenderVbi(const ddraw::FieldPicture& field, const DecoderSettings& settings,
                         uint8_t* buffer, size_t length) const
{
    WriteBlankingLine(buffer, length);
    if (field.polarity != 0 || config_.caption.empty() ||
        RoutedPattern(settings) == VideoPattern::None)
        return;
    const Lines lines = CutIntoLines(field, length);
    const uint32_t captionSurfaceLine = config_.vbiSurfaceOrigin + (kCaptionLine - kVbiFirstLine);
    if (captionSurfaceLine < field.startLine || captionSurfaceLine - field.startLine >= lines.count)
        return;
    const CaptionPair& pair = config_.caption[(field.fieldNumber / 2) % config_.caption.size()];
    WriteCaptionPair(pair, buffer + size_t{captionSurfaceLine - field.startLine} * lines.pitch,
                     std::min<size_t>(lines.pitch, kVbiSamplesPerLine));
}

std::shared_ptr<Renderer> InstallRenderer(Board& board, ddraw::VideoPortRef port,
                                          RendererConfig config)
{
    auto renderer = std::make_shared<Renderer>(board, std::move(config));
    renderer->UpdateStatus();
    ddraw::SetPictureSource(
        port, [renderer](const ddraw::FieldPicture& field, uint8_t* buffer, size_t length) {
            renderer->Render(field, buffer, length);
        });
    ddraw::SetFieldGate(port, [renderer] { return renderer->FieldComesDue(); });
    return renderer;
}

std::shared_ptr<Renderer> InstallRenderer(Board& board, ddraw::VideoPortRef port)
{
    return InstallRenderer(board, port, ConfigFromBoard(board));
}

void UninstallRenderer(ddraw::VideoPortRef port)
{
    ddraw::SetPictureSource(port, {});
    ddraw::SetFieldGate(port, {});
}

}  // namespace vexsim::board
