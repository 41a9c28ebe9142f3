// Caption files on line 21, through the driver's VBI stream and back out
// of libzvbi's decoder: the same text, on its channel, each within a frame
// of its time; a malformed line is an error that names it.
#include <cmath>
#include <fstream>

#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

constexpr double kFrameSeconds = 1001.0 / 30000.0;

struct Expected {
    double seconds;
    const char* channel;
    const char* text;
};

class CaptionFileTest : public ToolTest {
protected:
    // The captions the decoder printed, as JSON, with the file on input 1
    // (the driver's route).
    std::vector<nlohmann::json> Decoded(const std::string& file, int fields, ToolRun* run)
    {
        *run = Vexsim("--json --captions 1=" + file + " vbi --cc --fast --fields " +
                      std::to_string(fields));
        std::vector<nlohmann::json> captions;
        for (const nlohmann::json& line : JsonLines(run->out))
            if (line.contains("channel"))
                captions.push_back(line);
        return captions;
    }

    void ExpectCaptions(const std::vector<nlohmann::json>& got, const std::vector<Expected>& want)
    {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(want[i].text);
            EXPECT_EQ(got[i]["text"], want[i].text);
            EXPECT_EQ(got[i]["channel"], want[i].channel);
            EXPECT_LE(std::abs(got[i]["time"].get<double>() - want[i].seconds), kFrameSeconds);
        }
    }
};

TEST_F(CaptionFileTest, SrtCuesComeBackAsPopOnCaptionsAtTheirTimes)
{
    ToolRun run;
    const auto got = Decoded(VEX_FIXTURES "/three.srt", 330, &run);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectCaptions(got, {{1.5, "CC1", "The board carries\nyour own captions."},
                         {2.5, "CC1", "Ca marche, se\u00F1or: 5 5 = 25"},
                         {4.2, "CC1", "A row of text that is longer\nthan thirty-two characters wraps\nat a word."}});
    // No cue is late, and what the caption set lacks is said, by line.
    EXPECT_EQ(run.err.find("late"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("three.srt:8: '\u00C7' is not in the caption set: 'C' instead"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("three.srt:8: '\u00D7' is not in the caption set: dropped"),
              std::string::npos)
        << run.err;
}

TEST_F(CaptionFileTest, SccPairsGoOutAtTheirTimecodesOnTheirChannels)
{
    ToolRun run;
    const auto got = Decoded(VEX_FIXTURES "/three.scc", 300, &run);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A pop-on caption shows at its end-of-caption code's timecode; a
    // roll-up word as it ends: the tenth pair after its timecode (two
    // roll-up codes, two carriage returns, two row addresses, then
    // "Ro" "ll" "-u" "p ").
    ExpectCaptions(got, {{30 * kFrameSeconds, "CC1", "Pop-on in CC1"},
                         {90 * kFrameSeconds, "CC2", "Second channel"},
                         {129 * kFrameSeconds, "CC1", "Roll-up"}});
}

TEST_F(CaptionFileTest, AMalformedLineIsAnErrorWithItsNumber)
{
    struct Case {
        const char* name;
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"arrow.srt", "1\n00:00:01,000 -> 00:00:02,000\nHi\n", "arrow.srt:2: bad cue times"},
        {"backwards.srt", "1\n00:00:03,000 --> 00:00:02,000\nHi\n", "backwards.srt:2: bad cue times"},
        {"number.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n\nsecond\n", "number.srt:5: expected a cue number"},
        {"header.scc", "Scenarist SCC\n\n00:00:01:00\t9420\n", "header.scc:1: not an SCC file"},
        {"timecode.scc", "Scenarist_SCC V1.0\n\n00:00:01:40\t9420\n", "timecode.scc:3: bad timecode"},
        {"pair.scc", "Scenarist_SCC V1.0\n\n00:00:01:00\t9420 94g0\n", "pair.scc:3: bad byte pair '94g0'"},
        {"words.txt", "Hello\n", "words.txt: a caption file is .scc or .srt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(Path(c.name)) << c.text;
        const ToolRun run = Vexsim("--captions 1=" + Path(c.name) + " vbi --cc --fast --fields 4 --raw " +
                                   Path("never.raw"));
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(Path("never.raw")));
    }
}

}  // namespace
}  // namespace tooltest
