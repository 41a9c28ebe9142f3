// A board with its renderer on a stepped video port, and capture devices
// that take one field at a time. Registers are set on the chip model
// directly, as the driver would leave them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/inf_edit.h"
#include "sim/board/renderer.h"
#include "tests/ddraw/ddraw_fixture.h"

namespace rendertest {

// Capture devices of the size a 320 x 240 YUY2 capture opens.
inline constexpr unsigned kWidth = 320;
inline constexpr unsigned kLines = 240;

// A captured YUY2 field.
struct Picture {
    unsigned width = 0;  // pixels a line
    unsigned lines = 0;
    std::vector<uint8_t> bytes;

    uint8_t Y(unsigned x, unsigned line) const { return bytes[(line * width + x) * 2]; }
    uint8_t Cb(unsigned x, unsigned line) const
    {
        return bytes[(line * width + (x & ~1u)) * 2 + 1];
    }
    uint8_t Cr(unsigned x, unsigned line) const { return bytes[(line * width + (x | 1u)) * 2 + 1]; }
    double MeanLuma() const;
    // Whether every pixel of the rectangle is black (luma 16, no chroma).
    bool Black(unsigned x0, unsigned x1, unsigned line0, unsigned line1) const;
    // Whether no pixel of the picture has chroma.
    bool NoChroma() const;
};

class RenderTest : public ddrawtest::DdrawTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new board installed from the installer INF with `changes` (by
    // default both inputs composite), its renderer on the port.
    void Build(const vexsim::board::InfValueChanges& changes = {},
               vexsim::board::RendererConfig* config = nullptr);

    vexsim::board::DecoderChip& Chip() { return board_->Chip(); }
    void Set(uint8_t reg, uint8_t value) { Chip().SetRegister(reg, value); }
    // Sets the bits of a field of a register, leaving the rest.
    void SetBits(uint8_t reg, int start, int width, unsigned value);
    // Multiplexer code 2 (input 0), 3 (input 1), 1 (input 2) or 0.
    void Route(unsigned muxCode) { SetBits(0x01, 5, 2, muxCode); }
    // The window registers the driver's scaler writes for a width x height
    // window of one field at full scale (heights up to 240).
    void Window(unsigned hActive, unsigned hDelay, unsigned hScale, unsigned vScale = 0,
                unsigned vDelay = 26);

    // Steps the port to field `fieldNumber` and captures it on a new device
    // with the given line range; the buffer is `bytes` long.
    std::vector<uint8_t> CaptureField(DWORD kind, DWORD fieldNumber, DWORD startLine,
                                      DWORD endLine, ULONG bytes);
    Picture CaptureVideo(DWORD fieldNumber = 0, unsigned width = kWidth, unsigned lines = kLines,
                         DWORD startLine = 0);

    std::unique_ptr<vexsim::board::Board> board_;
    std::shared_ptr<vexsim::board::Renderer> renderer_;
    ddrawtest::OpenPort open_;
};

}  // namespace rendertest
