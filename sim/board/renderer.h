// What the board's decoder sends the graphics chip's video port, field by
// field, as its registers program it (read from the chip model directly,
// with no bus traffic):
//  - The multiplexer picks the input. Input 0 carries colour bars and input
//    1 the ramp when the board's wiring puts a connector on them; input 2
//    and an unconnected input carry no signal, and the decoder then sends
//    black. A luma/chroma path that does not match the connector (composite
//    path on an S-Video connector or the other way round) loses the chroma:
//    the picture is monochrome.
//  - The live status inputs follow the routed input at every field that
//    comes due: video present and horizontal lock with a signal, neither
//    without; always 525 lines.
//  - The output enable bit at the wiring's polarity lets fields reach the
//    port; with the output off no field arrives and no buffer fills.
//  - Video (YUY2, Y0 U Y1 V): each buffer line is a surface line of the
//    capture device's range; surface line y holds delivered line
//    y - videoSurfaceOrigin. A delivered line is hActive pixels wide,
//    scaled from the source by the horizontal delay and scale (the active
//    picture spans full-scale sample positions 150 to 900 after sync), and
//    samples the source field line that the vertical delay (26 half lines
//    is the picture's top) and scale put there, within the vertical active
//    count. Then the picture controls. Anything the decoder does not
//    deliver into the buffer (outside the line's delivered width, or
//    surface lines above the origin) is black.
//  - A video range of more lines than the decoder sends in a field (its
//    active field lines, 240, within the vertical active count, scaled)
//    takes the interleaved frame the port writes: surface line y holds
//    delivered line (y - videoSurfaceOrigin) / 2 of the field whose
//    polarity is (y - videoSurfaceOrigin) % 2. Polarity 0 (field 1)
//    carries the even frame lines, so it lands on the even lines. The
//    field that arrives supplies its own polarity, the field before it
//    (number - 1) the other: at an even field number the two are the
//    fields of one source frame (video_sources.h). Field 0 has none before
//    it and leaves those lines black.
//  - An input may carry another pattern or a clip instead (input_sources.h);
//    a clip's fields are drawn whole from its frames. Once a clip has lost
//    its signal, the input has none (status, black, no caption).
//  - VBI (8-bit samples): surface line y holds field line
//    10 + y - vbiSurfaceOrigin, 1600 samples (cut to the buffer's line);
//    every line at blanking except line 21 of field 1 (polarity 0) on an
//    input with a signal, which carries the caption pair of the field:
//    pair (fieldNumber / 2) modulo the message's length, or frame
//    fieldNumber / 2 of the input's caption track.
// The buffer is cut into equal lines, one per line of the device's range;
// bytes after the last whole line are black (video) or blanking (VBI).
//
//   Board board;
//   board.Install(inf);                       // MUX0, MUX1, OutputEnablePolarity
//   auto renderer = InstallRenderer(board, port);
//   ... Step(port) ...
//   UninstallRenderer(port);
//
// The picture depends only on the registers, the field number and the
// configuration. Each line is rendered once for a shape of the picture
// (the registers that shape it, the buffer's line range and length) and
// then copied into the buffers, with only what moves drawn over it per
// field; a change of any of them renders the rows again. The renderer's
// functions are safe to call from any thread at once. The board must
// outlive the port's use of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/board_wiring.h"
#include "sim/board/captions.h"
#include "sim/board/decoder_settings.h"
#include "sim/board/input_sources.h"
#include "sim/board/still_picture.h"
#include "sim/board/video_sources.h"
#include "sim/ddraw/picture.h"
#include "sim/ddraw/video_port.h"

namespace vexsim::board {

struct RendererConfig {
    BoardWiring wiring;
    // Pairs sent one a frame on line 21 of field 1, round and round, unless
    // the routed input has a caption track of its own.
    std::vector<CaptionPair> caption = DefaultCaption();
    // What each input carries instead of its own picture: a pattern or a
    // clip; a clip that has lost its signal leaves the input without one.
    InputSource inputs[kDecoderInputs];
    // Where the port writes its first delivered line and its first VBI line
    // (line 10) in the surface, as the client set up the video port.
    uint32_t videoSurfaceOrigin = 0;
    uint32_t vbiSurfaceOrigin = 0;
};

// The configuration with the wiring the board's installer wrote
// (ReadBoardWiring of its physical device object).
RendererConfig ConfigFromBoard(Board& board);

class Renderer {
public:
    Renderer(Board& board, RendererConfig config);

    const RendererConfig& Config() const { return config_; }

    // What the routed input carries now.
    VideoPattern RoutedPattern(const DecoderSettings& settings) const;
    // The routed input's source, or null for none.
    const InputSource* RoutedSource(const DecoderSettings& settings) const;
    // Whether the decoder drives its output to the port now.
    bool OutputEnabled() const;
    // Drives the chip's live status inputs from the routed input.
    void UpdateStatus() const;
    // The port's gate: updates the status, then answers OutputEnabled.
    bool FieldComesDue() const;
    // Writes one field into a buffer (a ddraw::PictureSource).
    void Render(const ddraw::FieldPicture& field, uint8_t* buffer, size_t length) const;

private:
    void RenderVideo(const ddraw::FieldPicture& field, const DecoderSettings& settings,
                     uint8_t* buffer, size_t length) const;
    void RenderVbi(const ddraw::FieldPicture& field, const DecoderSettings& settings,
                   uint8_t* buffer, size_t length) const;
    void RenderClip(const ddraw::FieldPicture& field, const DecoderSettings& settings,
                    ClipSource& clip, uint8_t* buffer, size_t length) const;
    bool Monochrome(const DecoderSettings& settings) const;
    std::shared_ptr<const StillPicture> PictureOf(const VideoShape& shape) const;
    std::shared_ptr<const std::vector<std::vector<uint8_t>>> CaptionLines(size_t samples) const;

    Board& board_;
    const RendererConfig config_;

    // The pictures of the shapes seen last, the latest first, and the
    // caption's lines (one a pair) at the length the buffers cut them.
    mutable std::mutex cacheLock_;
    mutable std::vector<std::shared_ptr<const StillPicture>> pictures_;
    mutable std::shared_ptr<const std::vector<std::vector<uint8_t>>> captionLines_;
};

// Makes a renderer of the board the port's picture source and field gate,
// and updates the chip's status once at once.
std::shared_ptr<Renderer> InstallRenderer(Board& board, ddraw::VideoPortRef port,
                                          RendererConfig config);
std::shared_ptr<Renderer> InstallRenderer(Board& board, ddraw::VideoPortRef port);
// Gives the port back its test pattern and lets every field through.
void UninstallRenderer(ddraw::VideoPortRef port);

}  // namespace vexsim::board
