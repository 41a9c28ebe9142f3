// A clip on an input, end to end: clips made here with ffmpeg's test
// source, captured through the driver and compared, field by field, with
// ffmpeg's own 4:2:2 conversion of the source frame each field should
// show; a clip played once and a file cut short lose the signal; files
// that give no video are refused before anything is written.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

constexpr int kWidth = 720;
constexpr int kLines = 480;
constexpr size_t kFrameBytes = size_t{kWidth} * kLines * 2;  // 4:2:2 planar
constexpr double kFieldSeconds = 1001.0 / 60000.0;

void Shell(const std::string& command)
{
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A source frame as ffmpeg converts it to 4:2:2.
struct SourceFrames {
    std::vector<std::vector<uint8_t>> frames;

    uint8_t Y(size_t frame, int x, int line) const { return frames[frame][line * kWidth + x]; }
    uint8_t Chroma(size_t frame, int plane, int x, int line) const
    {
        return frames[frame][size_t{kWidth} * kLines * (plane + 2) / 2 + line * (kWidth / 2) + x / 2];
    }
};

SourceFrames Converted(const std::string& clip, const std::string& raw)
{
    Shell("ffmpeg -v error -y -i " + clip + " -pix_fmt yuv422p -f rawvideo " + raw);
    const std::string bytes = ReadFile(raw);
    SourceFrames source;
    for (size_t at = 0; at + kFrameBytes <= bytes.size(); at += kFrameBytes)
        source.frames.emplace_back(bytes.begin() + at, bytes.begin() + at + kFrameBytes);
    return source;
}

// Where each pixel of a capture comes from in the source raster, as the
// board's window takes it: read from captures of two clips whose luma
// names the column and the line (modulo 200, near enough to tell).
struct Window {
    std::vector<int> column;  // of each output pixel
    std::vector<int> line;    // of each output line
};

class SourceTest : public ToolTest {
protected:
    std::string Capture(const std::string& clip, int frames, const std::string& size,
                        const std::string& extra = "")
    {
        const std::string out = Path("capture.y4m");
        const ToolRun run = Vexsim("--source 0=" + clip + " " + extra +
                                   " capture --input 0 --fast --frames " + std::to_string(frames) +
                                   " --size " + size + " --out " + out + " --log " +
                                   Path("capture.jsonl"));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return out;
    }

    Window Calibrate(const std::string& size, int width, int height)
    {
        Window window;
        for (const char* axis : {"X", "Y"}) {
            const std::string clip = Path(std::string("ruler") + axis + ".mkv");
            Shell("ffmpeg -v error -y -f lavfi -i color=c=gray:s=720x480:r=30000/1001 -frames:v 2 "
                  "-vf \"format=yuv422p,geq=lum='mod(" + std::string(axis) +
                  ",200)+16':cb=128:cr=128\" -c:v ffv1 " + clip);
            const Y4mFile ruler = ReadY4m(Capture(clip, 1, size));
            EXPECT_EQ(ruler.frames.size(), 1u);
            if (ruler.frames.empty())
                return window;
            const bool columns = axis[0] == 'X';
            const int count = columns ? width : height;
            for (int i = 0; i < count; ++i) {
                // The source position near i's share of the raster that the
                // luma names.
                const int code = ruler.Y(0, columns ? i : width / 2, columns ? height / 2 : i) - 16;
                const int near = columns ? i * kWidth / width : i * kLines / height;
                int best = near;
                for (int s = near - 100; s < near + 100; ++s)
                    if (s >= 0 && s % 200 == code)
                        best = s;
                (columns ? window.column : window.line).push_back(best);
            }
        }
        return window;
    }
};

// PSNR of the captured lines of one parity (all lines of a frame of one
// field) against a source frame seen
// through the window: luma and both colour differences (each pixel pair
// takes the chroma of its first pixel).
double FieldPsnr(const Y4mFile& capture, size_t frame, int parity, const SourceFrames& source,
                 size_t sourceFrame, const Window& window)
{
    const int w = capture.width;
    const int h = capture.height;
    const std::vector<uint8_t>& bytes = capture.frames[frame];
    double squares = 0;
    size_t count = 0;
    for (int line = parity; line < h; line += 2 - (h <= 240 ? 1 : 0)) {
        const int sourceLine = window.line[line];
        for (int x = 0; x < w; ++x) {
            const int sourceX = window.column[x];
            const double dy = bytes[line * w + x] - source.Y(sourceFrame, sourceX, sourceLine);
            squares += dy * dy;
            ++count;
            if (x % 2)
                continue;
            for (int plane = 0; plane < 2; ++plane) {
                const uint8_t got = bytes[size_t(w) * h * (2 + plane) / 2 + line * (w / 2) + x / 2];
                const double d = got - source.Chroma(sourceFrame, plane, sourceX, sourceLine);
                squares += d * d;
                ++count;
            }
        }
    }
    const double mse = squares / double(count);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct RateCase {
    const char* name;
    const char* rate;  // ffmpeg's
    double fps;
    int clipFrames;
};

class RoundTrip : public SourceTest, public ::testing::WithParamInterface<RateCase> {};

// Field f shows the clip frame that covers (f + 1) field periods, the clip
// looping; a 720x480 frame with picture number P is the weave of fields
// 2P - 1 (odd lines) and 2P, a 320x240 frame field 2P alone.
TEST_P(RoundTrip, EveryFieldIsTheSourceFrameOfItsTime)
{
    const RateCase& rate = GetParam();
    const std::string clip = Path("clip.mp4");
    Shell(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=") + rate.rate +
          " -frames:v " + std::to_string(rate.clipFrames) +
          " -pix_fmt yuv420p -c:v libx264 -crf 12 " + clip);
    const SourceFrames source = Converted(clip, Path("source.yuv"));
    ASSERT_EQ(source.frames.size(), size_t(rate.clipFrames));

    struct Size {
        const char* text;
        int width, height;
        double least;  // dB
    };
    for (const Size size : {Size{"720x480", 720, 480, 40}, Size{"320x240", 320, 240, 30}}) {
        SCOPED_TRACE(size.text);
        const Window window = Calibrate(size.text, size.width, size.height);
        ASSERT_EQ(window.column.size(), size_t(size.width));
        ASSERT_EQ(window.line.size(), size_t(size.height));
        // Past the clip's end, so that it loops.
        const int frames = int(rate.clipFrames * 29.97 / rate.fps) + 6;
        const Y4mFile capture = ReadY4m(Capture(clip, frames, size.text));
        const std::vector<nlohmann::json> log = JsonLines(ReadFile(Path("capture.jsonl")));
        ASSERT_EQ(capture.frames.size(), size_t(frames));
        ASSERT_EQ(log.size(), size_t(frames));
        std::vector<size_t> shown;
        for (size_t i = 0; i < capture.frames.size(); ++i) {
            const long long picture = log[i]["picture"];
            const bool woven = size.height > 240;
            for (int parity = 0; parity < (woven ? 2 : 1); ++parity) {
                // The even lines of a woven frame are field 2P, the odd
                // lines the earlier field.
                const long long field = woven ? 2 * picture - parity : 2 * picture;
                const auto expected = size_t(std::floor((field + 1) * kFieldSeconds * rate.fps + 1e-6)) %
                                      source.frames.size();
                size_t best = 0;
                double bestPsnr = -1;
                for (long long k = -2; k <= 2; ++k) {
                    const size_t candidate =
                        size_t((expected + source.frames.size() + k) % source.frames.size());
                    const double psnr = FieldPsnr(capture, i, parity, source, candidate, window);
                    if (psnr > bestPsnr) {
                        bestPsnr = psnr;
                        best = candidate;
                    }
                }
                EXPECT_EQ(best, expected) << "frame " << i << " field " << field;
                EXPECT_GE(bestPsnr, size.least) << "frame " << i << " field " << field;
                shown.push_back(best);
            }
        }
        // In order: each field shows the frame of the one before it or a
        // later one, repeating or skipping as the rates make it.
        int repeats = 0, skips = 0;
        for (size_t k = 1; k < shown.size(); ++k) {
            const size_t step = (shown[k] + source.frames.size() - shown[k - 1]) % source.frames.size();
            repeats += step == 0;
            skips += step > 1;
        }
        const bool woven = size.height > 240;
        if (rate.fps < 30 && woven) {
            EXPECT_GT(repeats, 0);
        }
        if (rate.fps > 30 && !woven) {
            EXPECT_GT(skips, 0);
        }
        if (std::abs(rate.fps - 59.94) < 0.01 && woven) {
            EXPECT_EQ(repeats, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, RoundTrip,
                         ::testing::Values(RateCase{"fps2997", "30000/1001", 30000.0 / 1001, 20},
                                           RateCase{"fps25", "25", 25.0, 16},
                                           RateCase{"fps5994", "60000/1001", 60000.0 / 1001, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

bool Black(const Y4mFile& y4m, size_t frame)
{
    const std::vector<uint8_t>& bytes = y4m.frames[frame];
    const size_t luma = size_t(y4m.width) * y4m.height;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != (i < luma ? 16 : 128))
            return false;
    return true;
}

TEST_F(SourceTest, AClipPlayedOnceLosesTheSignalAfterItsLastFrame)
{
    const std::string clip = Path("short.mp4");
    Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -frames:v 10 "
          "-pix_fmt yuv420p -c:v libx264 " + clip);
    const ToolRun run = Vexsim("--source 0=" + clip + " --source-once capture --input 0 --fast "
                               "--frames 16 --out " + Path("once.y4m"));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("input 0 lost its signal at field"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the clip ended"), std::string::npos) << run.err;
    // The capture goes on: black frames once the signal is gone.
    const Y4mFile y4m = ReadY4m(Path("once.y4m"));
    ASSERT_EQ(y4m.frames.size(), 16u);
    EXPECT_FALSE(Black(y4m, 0));
    EXPECT_FALSE(Black(y4m, 8));
    EXPECT_TRUE(Black(y4m, 12));
    EXPECT_TRUE(Black(y4m, 15));

    // The decoder's status shows no video and no lock once the clip is over.
    const ToolRun regs = Vexsim("--source 1=" + clip + " --source-once regs --frames 16");
    ASSERT_EQ(regs.exitCode, 0) << regs.err;
    const ToolRun live = Vexsim("--source 1=" + clip + " regs --frames 16");
    ASSERT_EQ(live.exitCode, 0) << live.err;
    const auto status = [](const std::string& out) { return out.substr(0, out.find('\n')); };
    EXPECT_NE(status(regs.out), status(live.out));
}

TEST_F(SourceTest, AFileCutShortLosesTheSignalWhereItEndsAndTheToolFails)
{
    const std::string whole = Path("whole.mp4");
    const std::string cut = Path("cut.mp4");
    Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -frames:v 60 "
          "-pix_fmt yuv420p -c:v libx264 -g 10 -movflags +faststart " + whole);
    const std::string bytes = ReadFile(whole);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    const ToolRun run = Vexsim("--source 0=" + cut + " capture --input 0 --fast --frames 60 --out " +
                               Path("cut.y4m"));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("input 0 lost its signal at field"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("the clip ended"), std::string::npos) << run.err;
    // What the driver gave is written whole: every frame, black after the cut.
    EXPECT_EQ(Probe(Path("cut.y4m")), "320,240,30000/1001,60");
    const Y4mFile y4m = ReadY4m(Path("cut.y4m"));
    ASSERT_EQ(y4m.frames.size(), 60u);
    EXPECT_FALSE(Black(y4m, 5));
    EXPECT_TRUE(Black(y4m, 59));
}

TEST_F(SourceTest, AFileWithoutVideoIsRefusedBeforeAnythingIsWritten)
{
    Shell("ffmpeg -v error -y -f lavfi -i sine=duration=1 " + Path("sound.wav"));
    std::ofstream(Path("text.mp4")) << "not a video\n";
    struct Case {
        std::string source;
        const char* says;
    };
    for (const Case& c : {Case{Path("missing.mp4"), "cannot open"},
                          Case{Path("sound.wav"), "has no video stream"},
                          Case{Path("text.mp4"), "cannot open"},
                          Case{"pattern:plaid", "no pattern plaid"}}) {
        SCOPED_TRACE(c.source);
        const ToolRun run = Vexsim("--source 0=" + c.source + " capture --fast --frames 2 --out " +
                                   Path("never.y4m"));
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(Path("never.y4m")));
    }
}

TEST_F(SourceTest, TheBoardFileNamesASourceAndTheCommandLineTakesItsPlace)
{
    const std::string board = Path("board.inf");
    std::string inf = ReadFile(VEX_SOURCE_DIR "/install/vexcap.inf");
    const size_t mux = inf.find("HKR,,MUX1,");
    ASSERT_NE(mux, std::string::npos);
    inf.insert(mux, "HKR,,Source0,,\"pattern:white\"\r\n");
    std::ofstream(board, std::ios::binary) << inf;
    const ToolRun white = Vexsim("--board " + board + " capture --input 0 --fast --frames 1 --out " +
                                 Path("white.y4m"));
    ASSERT_EQ(white.exitCode, 0) << white.err;
    EXPECT_GT(ReadY4m(Path("white.y4m")).MeanLuma(0), 200);
    const ToolRun black = Vexsim("--board " + board + " --source 0=pattern:black capture --input 0 "
                                 "--fast --frames 1 --out " + Path("black.y4m"));
    ASSERT_EQ(black.exitCode, 0) << black.err;
    EXPECT_TRUE(Black(ReadY4m(Path("black.y4m")), 0));
}

}  // namespace
}  // namespace tooltest
