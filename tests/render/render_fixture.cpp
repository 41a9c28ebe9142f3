/*
 * Puts a simulated board and its renderer on a stepped video port and turns the fields that arrive
 * into byte vectors and pictures that tests can query. A test calls Build before it touches the
 * chip, since the register helpers go through the board Build creates. CaptureVideo wraps
 * CaptureField, which opens a device, steps the port once and copies the buffer out.
 */
#include "tests/render/render_fixture.h"

#include <algorithm>

#include "sim/board/default_inf.h"

namespace rendertest {

using namespace vexsim;

double Picture::MeanLuma() const
{
    double sum = 0;
    for (unsigned line = 0; line < lines; ++line)
        for (unsigned x = 0; x < width; ++x)
            sum += Y(x, line);
    return sum / (double(width) * lines);
}

// The upper bounds are exclusive, so an empty rectangle counts as black.
bool Picture::Black(unsigned x0, unsigned x1, unsigned line0, unsigned line1) const
{
    for (unsigned line = line0; line < line1; ++line)
        for (unsigned x = x0; x < x1; ++x)
            if (Y(x, line) != 16 || Cb(x, line) != 128 || Cr(x, line) != 128)
                return false;
    return true;
}

bool Picture::NoChroma() const
{
    for (size_t i = 1; i < bytes.size(); i += 2)
        if (bytes[i] != 128)
            return false;
    return true;
}

void RenderTest::SetUp()
{
    DdrawTest::SetUp();
    open_ = ddrawtest::OpenClientPort();
}

void RenderTest::TearDown()
{
    ddraw::Reset();
    renderer_.reset();
    board_.reset();
    DdrawTest::TearDown();
}

void RenderTest::Build(const board::InfValueChanges& changes, board::RendererConfig* config)
{
    board_ = std::make_unique<board::Board>();
    ASSERT_TRUE(board_->Install(board::InfWithValues(board::DefaultInf(), changes)).empty());
    if (config) {
        // The wiring is read from the installed device and overwrites what the caller's config
        // held there.
        config->wiring = board::ReadBoardWiring(board_->PhysicalDeviceObject());
        renderer_ = board::InstallRenderer(*board_, open_.port, *config);
    } else {
        renderer_ = board::InstallRenderer(*board_, open_.port);
    }
    // The window of a 320 x 240 capture, as the driver's scaler sets it.
    Window(320, 66, 5419);
}

void RenderTest::SetBits(uint8_t reg, int start, int width, unsigned value)
{
    // For start 5 and width 2 the mask is 0x60, so value 3 sets bits 5 and 6 and the other six
    // keep their state.
    const unsigned mask = ((1u << width) - 1) << start;
    Set(reg, static_cast<uint8_t>((Chip().Register(reg) & ~mask) | ((value << start) & mask)));
}

void RenderTest::Window(unsigned hActive, unsigned hDelay, unsigned hScale, unsigned vScale,
                        unsigned vDelay)
{
    const unsigned vActive = 500;
    // Collects bits 8 and 9 of the four ten-bit values: vDelay 26, vActive 500, hDelay 66 and
    // hActive 320 give 0x11. A value of 1024 or more would spill out of its two bits.
    Set(0x03, static_cast<uint8_t>((vDelay >> 8) << 6 | (vActive >> 8) << 4 | (hDelay >> 8) << 2 |
                                   (hActive >> 8)));
    Set(0x04, vDelay & 0xFF);
    Set(0x05, vActive & 0xFF);
    Set(0x06, hDelay & 0xFF);
    Set(0x07, hActive & 0xFF);
    Set(0x08, static_cast<uint8_t>(hScale >> 8));
    Set(0x09, hScale & 0xFF);
    SetBits(0x13, 0, 5, vScale >> 8);
    Set(0x14, vScale & 0xFF);
}

std::vector<uint8_t> RenderTest::CaptureField(DWORD kind, DWORD fieldNumber, DWORD startLine,
                                              DWORD endLine, ULONG bytes)
{
    const ddrawtest::Opened capture = ddrawtest::OpenCapture(
        open_.kernelDirectDraw, open_.kernelVideoPort, {startLine, endLine, 1, kind});
    EXPECT_EQ(capture.result, ddrawtest::kOk);
    EXPECT_EQ(ddrawtest::SetFieldNumber(open_.kernelDirectDraw, open_.kernelVideoPort, fieldNumber),
              ddrawtest::kOk);
    ddrawtest::CaptureBuffer buffer(bytes);
    // The buffer has to be queued before the step, or the field would find nothing to fill.
    EXPECT_EQ(buffer.Add(capture.handle), ddrawtest::kOk);
    ddraw::Step(open_.port);
    std::vector<uint8_t> data;
    // Without a signalled buffer the result stays empty, which tells the caller that no field
    // came.
    if (buffer.Signalled()) {
        EXPECT_EQ(buffer.info.dwFieldNumber, fieldNumber);
        EXPECT_TRUE(buffer.GuardIntact());
        data.assign(buffer.Data(), buffer.Data() + bytes);
    }
    EXPECT_EQ(ddrawtest::CloseKernelHandle(capture.handle), ddrawtest::kOk);
    return data;
}

Picture RenderTest::CaptureVideo(DWORD fieldNumber, unsigned width, unsigned lines,
                                 DWORD startLine)
{
    Picture picture;
    picture.width = width;
    picture.lines = lines;
    picture.bytes = CaptureField(DDOPENCAPTURE_VIDEO, fieldNumber, startLine,
                                 startLine + lines - 1, width * lines * 2);
    EXPECT_EQ(picture.bytes.size(), size_t{width} * lines * 2) << "no field arrived";
    // Zeros keep later pixel reads in range after the failure. Luma 0 is not 16, so Black does not
    // take them for a black picture.
    if (picture.bytes.empty())
        picture.bytes.assign(size_t{width} * lines * 2, 0);
    return picture;
}

}  // namespace rendertest
