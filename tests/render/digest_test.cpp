// The pictures the board sends, pinned byte for byte: each case programs the
// decoder, captures a run of fields on one renderer and compares a digest
// of every byte captured with the digest recorded for that case, so that a
// change to any pixel of any picture shows here.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/render/render_fixture.h"

namespace rendertest {
namespace {

// Turns each case into a decoder set-up, a run of captured fields and one running hash that must
// equal the recorded value. The test builds the renderer with the case's surface origin, routes
// the input, applies the window if there is one, then writes the extra registers. The fields are
// captured in order on that one renderer, and each field's hash starts from the previous result. A
// mismatch therefore tells which case changed, but not which field.
struct WindowSetting {
    unsigned hActive;
    unsigned hDelay;
    unsigned hScale;
    unsigned vScale;
    unsigned vDelay;
};

// An empty window leaves the decoder as the build and routing set it. The line range is inclusive,
// and bytes is the size of the whole buffer, which need not be a multiple of the line count.
struct DigestCase {
    const char* name;
    vexsim::board::InfValueChanges inf;
    unsigned muxCode;
    std::optional<WindowSetting> window;
    std::vector<std::pair<uint8_t, uint8_t>> registers;  // written after the window
    DWORD kind;
    std::vector<DWORD> fields;
    DWORD startLine;
    DWORD endLine;
    ULONG bytes;
    uint32_t surfaceOrigin;  // video or VBI, by the kind
    uint64_t digest;
};

// FNV-1a, 64 bits.
uint64_t Digest(const std::vector<uint8_t>& bytes, uint64_t digest)
{
    // The exclusive-or comes before the multiplication, as FNV-1a requires. The product wraps
    // modulo 2 to the 64th, which is well defined for unsigned types and part of the hash.
    for (uint8_t byte : bytes) {
        digest ^= byte;
        digest *= 0x100000001B3ull;
    }
    return digest;
}

// The standard FNV-1a starting value; later fields start from the running digest instead.
constexpr uint64_t kDigestStart = 0xCBF29CE484222325ull;
constexpr DWORD kVideo = DDOPENCAPTURE_VIDEO;
constexpr DWORD kVbi = DDOPENCAPTURE_VBI;
constexpr WindowSetting kWide{640, 130, 695, 0, 26};
// Even and odd fields both occur, near the start and far along. Changing, adding or reordering
// entries changes the digest of every case that uses the list.
const std::vector<DWORD> kFields{0, 1, 2, 3, 1001, 2'000'000};

void PrintTo(const DigestCase& c, std::ostream* out)
{
    *out << c.name;
}

class DigestTest : public RenderTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(DigestTest, ThePicturesStayByteForByte)
{
    const DigestCase& c = GetParam();
    // The conditional below picks which member to assign, so only the origin matching the capture
    // kind is set and the other keeps its default. This must happen before Build receives the
    // config.
    vexsim::board::RendererConfig config;
    (c.kind == kVbi ? config.vbiSurfaceOrigin : config.videoSurfaceOrigin) = c.surfaceOrigin;
    Build(c.inf, &config);
    Route(c.muxCode);
    if (c.window)
        Window(c.window->hActive, c.window->hDelay, c.window->hScale, c.window->vScale,
               c.window->vDelay);
    // Written in list order, so a later entry for the same register wins, also over a value the
    // window set.
    for (const auto& [reg, value] : c.registers)
        Set(reg, value);
    uint64_t digest = kDigestStart;
    for (DWORD field : c.fields) {
        const std::vector<uint8_t> bytes = CaptureField(c.kind, field, c.startLine, c.endLine, c.bytes);
        // A field that did not arrive whole stops the case here, rather than showing up later as a
        // puzzling digest mismatch.
        ASSERT_EQ(bytes.size(), c.bytes) << "field " << field << " did not arrive";
        digest = Digest(bytes, digest);
    }
    // On failure the message gives the digest actually computed, in the hexadecimal form used in
    // the case list.
    EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest;
}

INSTANTIATE_TEST_SUITE_P(
    Render, DigestTest,
    ::testing::Values(
        DigestCase{"Bars320", {}, 2, {}, {}, kVideo, kFields, 0, 239, 320 * 240 * 2, 0, 0x5861de5f6a4fa7fd},
        DigestCase{"Ramp320", {}, 3, {}, {}, kVideo, kFields, 0, 239, 320 * 240 * 2, 0, 0xa8b10c71c9270f25},
        DigestCase{"NoSignal", {}, 0, {}, {}, kVideo, {0, 1}, 0, 239, 320 * 240 * 2, 0, 0x518ecdc3cef7e325},
        DigestCase{"MonochromePath", {{"MUX0", "SVideo"}}, 2, {}, {}, kVideo, kFields, 0, 239,
                   320 * 240 * 2, 0, 0xfea6e5aeb6f5807d},
        DigestCase{"Controls", {}, 2, {},
                   {{0x0A, 0x30}, {0x0C, 0x90}, {0x0D, 0xA0}, {0x0E, 0x60}, {0x0F, 0x20}},
                   kVideo, kFields, 0, 239, 320 * 240 * 2, 0, 0x3f88a5f17ab8fe35},
        DigestCase{"Width160", {}, 2, WindowSetting{160, 34, 14766, 0, 26}, {}, kVideo, kFields, 0,
                   119, 160 * 120 * 2, 0, 0x40c85911266220c5},
        DigestCase{"Width724CutAt640", {}, 2, WindowSetting{724, 148, 111, 0, 26}, {}, kVideo,
                   kFields, 0, 239, 640 * 240 * 2, 0, 0xb22d19c9d7e367d5},
        DigestCase{"Woven640x480", {}, 2, kWide, {}, kVideo, kFields, 0, 479, 640 * 480 * 2, 0,
                   0x39654ab72c0d1a45},
        DigestCase{"WovenOriginOnAnOddLine", {}, 2, kWide, {}, kVideo, {0, 4, 5}, 0, 479,
                   640 * 480 * 2, 1, 0x70d2624648ba69b6},
        DigestCase{"WovenHalfScale", {}, 2, WindowSetting{640, 130, 695, 0x1E00, 26}, {}, kVideo,
                   kFields, 0, 239, 640 * 240 * 2, 0, 0x435fda0b8909d10d},
        DigestCase{"DelayedFromLine10", {}, 2, WindowSetting{320, 66, 5419, 0, 46}, {}, kVideo,
                   kFields, 10, 129, 320 * 120 * 2, 10, 0xfeb27b69af313245},
        DigestCase{"RangeBelowThePicture", {}, 2, {}, {}, kVideo, {0, 1}, 200, 299,
                   320 * 100 * 2, 0, 0x42cbfb3fabc9c7fd},
        DigestCase{"UnevenCut", {}, 2, {}, {}, kVideo, kFields, 0, 9, 10 * 641 + 7, 0, 0xb6adbf8fe3117945},
        DigestCase{"Vbi", {}, 2, {}, {}, kVbi, kFields, 0, 11, 1600 * 12, 0, 0x9dd58a7c8784cc71},
        DigestCase{"VbiShortLinesWithOrigin", {}, 2, {}, {}, kVbi, kFields, 0, 11, 1000 * 12 + 3,
                   2, 0x2e8c8a54debf45a5},
        DigestCase{"VbiNoSignal", {}, 0, {}, {}, kVbi, {0, 1}, 0, 11, 1600 * 12, 0, 0xf6334a3d84cba325}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rendertest
