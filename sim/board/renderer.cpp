// The decoder's picture on the video port: source, window, controls, VBI.
#include "sim/board/renderer.h"

#include <algorithm>
#include <cstring>

#include "sim/board/vbi_encoder.h"

namespace vexsim::board {
namespace {

// Pictures kept per renderer: the two parities of a field, the first
// field's, and one more shape; for noise, one for each of its phases.
constexpr size_t kKeptPictures = 4 + kNoisePhases;

// The buffer cut into equal lines, one per line of the device's range.
struct Lines {
    // One line is the fallback for a range whose end lies before its start, and keeps the division
    // below from dividing by zero.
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

}  // namespace

RendererConfig ConfigFromBoard(Board& board)
{
    // Only the wiring comes from the board; the caption, sources and origins keep their defaults.
    RendererConfig config;
    config.wiring = ReadBoardWiring(board.PhysicalDeviceObject());
    return config;
}

Renderer::Renderer(Board& board, RendererConfig config) : board_(board), config_(std::move(config))
{
}

const InputSource* Renderer::RoutedSource(const DecoderSettings& settings) const
{
    const int input = settings.Input();
    if (input < 0 || config_.wiring.inputs[input] == Connector::None)
        return nullptr;
    // Points into config_, so it is valid as long as the renderer. A clip that has lost its signal
    // is still returned here, while RoutedPattern reports None for it.
    return &config_.inputs[input];
}

VideoPattern Renderer::RoutedPattern(const DecoderSettings& settings) const
{
    const int input = settings.Input();
    if (input < 0 || config_.wiring.inputs[input] == Connector::None)
        return VideoPattern::None;
    const InputSource& source = config_.inputs[input];
    // The clip is asked before the pattern, because OpenSource also sets the pattern to Clip and
    // returning that would hide a lost signal.
    if (source.clip)
        return source.clip->SignalLoss().lost ? VideoPattern::None : VideoPattern::Clip;
    if (source.pattern != VideoPattern::None)
        return source.pattern;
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
    // True when the connector and the selected path disagree, in either direction; an unconnected
    // input is not monochrome by this test.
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
    // The 625-line bit is among the inputs named but never among the values, so it stays clear
    // with or without a signal.
    board_.Chip().SetStatusInputs(kStatusVideoPresent | kStatusHorizontalLock | kStatusLineCount625,
                                  signal ? kStatusVideoPresent | kStatusHorizontalLock : 0);
}

bool Renderer::FieldComesDue() const
{
    // Done before the gate answers, so the status follows the input even while the output is off
    // and no field is rendered.
    UpdateStatus();
    return OutputEnabled();
}

void Renderer::Render(const ddraw::FieldPicture& field, uint8_t* buffer, size_t length) const
{
    // The registers are read once a field and passed down, so the pattern, window and controls of
    // one field come from the same reading.
    const DecoderSettings settings = ReadDecoderSettings(board_.Chip());
    if (field.kind == DDOPENCAPTURE_VBI)
        RenderVbi(field, settings, buffer, length);
    else
        RenderVideo(field, settings, buffer, length);
}

std::shared_ptr<const StillPicture> Renderer::PictureOf(const VideoShape& shape) const
{
    {
        std::lock_guard<std::mutex> guard(cacheLock_);
        for (auto kept = pictures_.begin(); kept != pictures_.end(); ++kept) {
            if ((*kept)->Shape() == shape) {
                // Moves the match to the front and shifts the ones before it back: A, B, C with a
                // match on C becomes C, A, B. The last entry is thus the one unused for longest.
                std::rotate(pictures_.begin(), kept, kept + 1);
                return pictures_.front();
            }
        }
    }
    // Built without the lock, so other threads can still use the cache meanwhile. Two threads
    // missing the same shape may each build and insert one; lookups then take whichever comes
    // first.
    auto picture = std::make_shared<const StillPicture>(shape);
    std::lock_guard<std::mutex> guard(cacheLock_);
    pictures_.insert(pictures_.begin(), picture);
    // Dropping an entry does not disturb a thread still copying from it, since that thread holds
    // its own reference.
    if (pictures_.size() > kKeptPictures)
        pictures_.pop_back();
    return picture;
}

void Renderer::RenderVideo(const ddraw::FieldPicture& field, const DecoderSettings& settings,
                           uint8_t* buffer, size_t length) const
{
    // Decided by the clip's presence, not by RoutedPattern, so a clip without signal also goes
    // through RenderClip.
    if (const InputSource* source = RoutedSource(settings); source && source->clip) {
        RenderClip(field, settings, *source->clip, buffer, length);
        return;
    }
    const VideoShape shape = ShapeOf(settings, RoutedPattern(settings), Monochrome(settings),
                                     field, length, config_.videoSurfaceOrigin);
    PictureOf(shape)->Copy(field.fieldNumber, buffer);
}

void Renderer::RenderClip(const ddraw::FieldPicture& field, const DecoderSettings& settings,
                          ClipSource& clip, uint8_t* buffer, size_t length) const
{
    // The field before first: the clip counts its fields up.
    std::shared_ptr<const SourceFrame> before;
    // Field 0 has no predecessor, and its number must not be counted below zero.
    if (field.fieldNumber > 0)
        before = clip.FrameOfField(field.fieldNumber - 1);
    const std::shared_ptr<const SourceFrame> arriving = clip.FrameOfField(field.fieldNumber);
    // The frame actually obtained decides the pattern: without one for this field, the shape is
    // that of an input with no signal.
    const VideoPattern pattern = arriving ? VideoPattern::Clip : VideoPattern::None;
    const VideoShape shape = ShapeOf(settings, pattern, Monochrome(settings), field, length,
                                     config_.videoSurfaceOrigin);
    // The raw pointers are good for this call because both shared pointers above live until it
    // returns.
    PictureOf(shape)->Copy(field.fieldNumber, buffer, {arriving.get(), before.get()});
}

std::shared_ptr<const std::vector<std::vector<uint8_t>>> Renderer::CaptionLines(
    size_t samples) const
{
    {
        std::lock_guard<std::mutex> guard(cacheLock_);
        // The caption is fixed with the configuration, so the length is all that can make the kept
        // lines stale. front() needs at least one line, which RenderVbi ensures by returning early
        // on an empty caption.
        if (captionLines_ && captionLines_->front().size() == samples)
            return captionLines_;
    }
    auto lines = std::make_shared<std::vector<std::vector<uint8_t>>>();
    for (const CaptionPair& pair : config_.caption) {
        lines->emplace_back(samples);
        WriteCaptionPair(pair, lines->back().data(), samples);
    }
    std::lock_guard<std::mutex> guard(cacheLock_);
    // A new length replaces the whole set; threads still reading the old one keep it through their
    // own pointer.
    captionLines_ = lines;
    return lines;
}

void Renderer::RenderVbi(const ddraw::FieldPicture& field, const DecoderSettings& settings,
                         uint8_t* buffer, size_t length) const
{
    // The whole buffer is blanked first, so each early return below leaves a complete field
    // without a caption.
    WriteBlankingLine(buffer, length);
    if (field.polarity != 0 || config_.caption.empty() ||
        RoutedPattern(settings) == VideoPattern::None)
        return;
    const Lines lines = CutIntoLines(field, length);
    const uint32_t captionSurfaceLine = config_.vbiSurfaceOrigin + (kCaptionLine - kVbiFirstLine);
    // The start is compared first so that the unsigned subtraction after it cannot wrap.
    if (captionSurfaceLine < field.startLine || captionSurfaceLine - field.startLine >= lines.count)
        return;
    // The pitch is zero when the buffer has fewer bytes than lines; there is then nothing to
    // write.
    const size_t samples = std::min<size_t>(lines.pitch, kVbiSamplesPerLine);
    if (samples == 0)
        return;
    uint8_t* const out = buffer + size_t{captionSurfaceLine - field.startLine} * lines.pitch;
    if (const InputSource* source = RoutedSource(settings); source && source->captions) {
        // Two fields share a frame number: fields 8 and 9 both give 4.
        WriteCaptionPair(source->captions->PairOfFrame(field.fieldNumber / 2), out, samples);
        return;
    }
    const auto captions = CaptionLines(samples);
    // With a message of 5 pairs, field 14 is frame 7 and takes pair 2.
    const std::vector<uint8_t>& line =
        (*captions)[(field.fieldNumber / 2) % config_.caption.size()];
    std::memcpy(out, line.data(), samples);
}

std::shared_ptr<Renderer> InstallRenderer(Board& board, ddraw::VideoPortRef port,
                                          RendererConfig config)
{
    auto renderer = std::make_shared<Renderer>(board, std::move(config));
    // Runs before the callbacks are set, so the status is right before the first field comes due.
    renderer->UpdateStatus();
    // Both callbacks hold a shared pointer, so the renderer lives on while they are set, even if
    // the caller drops the returned one. The board is held only by reference.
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
    // Source and gate are cleared together, as each callback holds its own reference to the
    // renderer.
    ddraw::SetPictureSource(port, {});
    ddraw::SetFieldGate(port, {});
}

}  // namespace vexsim::board
