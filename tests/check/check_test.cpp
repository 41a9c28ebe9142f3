// vexsim check against the driver: it passes every check, the text and
// JSON outputs say the same, and the options choose what runs.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "tests/check/check_run.h"
#include "tests/support/module_under_test.h"

namespace checktest {
namespace {

std::string Driver()
{
    return "--driver " + vextest::DriverModule();
}

// A set drops order and repeats, so comparing two of these tells which categories ran, not in what
// order.
std::set<std::string> CategoriesOf(const CheckRun& run)
{
    std::set<std::string> categories;
    for (const nlohmann::json& line : run.checks)
        categories.insert(line.value("category", ""));
    return categories;
}

// The result lines of a text run, and its totals line.
struct TextRun {
    std::vector<std::string> results;
    std::string totals;
};

// Sorts the lines by their start alone: one beginning with "Total for " is the totals line, and
// any other that is not blank counts as a result. A stray message on standard output would
// therefore upset the count of results.
TextRun LinesOf(const std::string& out)
{
    TextRun text;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Total for ", 0) == 0)
            text.totals = line;
        else if (!line.empty())
            text.results.push_back(line);
    }
    return text;
}

// Runs the pass twice, once for each output form, and pairs the results by position, so both forms
// must list the checks in the same order.
TEST(CheckPass, TheDriverPassesAndTextAndJsonAgree)
{
    const CheckRun json = RunCheck(Driver() + " --json");
    const CheckRun text = RunCheck(Driver());
    ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
    ASSERT_EQ(text.exitCode, 0) << text.out << text.err;

    const TextRun lines = LinesOf(text.out);
    // The loop below indexes both lists with one counter, so a difference in length has to end the
    // test here.
    ASSERT_EQ(lines.results.size(), json.checks.size());
    int warnings = 0;
    // Matches a whole line that is ok, ok with a note in brackets, or a warning with its reason. A
    // failed or skipped check does not match.
    const std::regex line(R"(([a-z]+)\.[a-z0-9-]+: (ok|ok \(.+\)|warn: .+))");
    for (size_t i = 0; i < json.checks.size(); i++) {
        const nlohmann::json& check = json.checks[i];
        const std::string name = check.value("check", "");
        EXPECT_TRUE(std::regex_match(lines.results[i], line)) << lines.results[i];
        EXPECT_EQ(lines.results[i].rfind(name + ": ", 0), 0u) << lines.results[i];
        EXPECT_EQ(name.rfind(check.value("category", "") + ".", 0), 0u) << name;
        EXPECT_NE(check.value("result", ""), "fail") << name << ": " << check.value("why", "");
        warnings += check.value("result", "") == "warn";
    }
    const nlohmann::json& totals = json.totals;
    EXPECT_EQ(json.driver, "vexcap");
    EXPECT_EQ(totals.value("total", -1), static_cast<int>(json.checks.size()));
    // The two defaults differ so that totals lacking both numbers do not compare equal. A check
    // that only warns counts as succeeded, so this holds with warnings present.
    EXPECT_EQ(totals.value("succeeded", -1), totals.value("total", -2));
    EXPECT_EQ(totals.value("failed", -1), 0);
    EXPECT_EQ(totals.value("warnings", -1), warnings);
    EXPECT_EQ(totals.value("not_run", -1), 0);
    EXPECT_EQ(lines.totals, "Total for vexcap: " + std::to_string(json.checks.size()) +
                                ", Succeeded: " + std::to_string(json.checks.size()) +
                                ", Failed: 0, Warnings: " + std::to_string(warnings) +
                                ", Not run: 0");
}

TEST(CheckPass, OnlyAndSkipChooseTheCategories)
{
    const CheckRun all = RunCheck(Driver() + " --json");
    const std::set<std::string> every = CategoriesOf(all);
    // The number of categories in the pass; adding or removing one means changing it here.
    ASSERT_EQ(every.size(), 12u);
    // What --skip streaming,kernel should leave is worked out from the full run, so this set needs
    // no list of its own.
    std::set<std::string> rest = every;
    rest.erase("streaming");
    rest.erase("kernel");
    const struct {
        const char* options;
        std::set<std::string> categories;
    } cases[] = {
        {"--only catalogue", {"catalogue"}},
        {"--only intersection,open", {"intersection", "open"}},
        {"--only kernel", {"kernel"}},
        {"--skip streaming,kernel", rest},
    };
    for (const auto& selection : cases) {
        const CheckRun run = RunCheck(Driver() + " --json", selection.options);
        EXPECT_EQ(run.exitCode, 0) << selection.options << run.err;
        EXPECT_EQ(CategoriesOf(run), selection.categories) << selection.options;
        EXPECT_EQ(run.totals.value("total", -1), static_cast<int>(run.checks.size()));
    }
}

// A bad selection ends with status 2, apart from the 1 of a failed check, and prints nothing on
// standard output. The cases are an unknown name in either option, both options together, and a
// frame count of zero.
TEST(CheckPass, BadSelectionsAreUsageErrors)
{
    for (const char* options : {"--only catalogue,nosuch", "--skip nosuch",
                                "--only catalogue --skip open", "--streaming-frames 0"}) {
        const CheckRun run = RunCheck(Driver(), options);
        EXPECT_EQ(run.exitCode, 2) << options;
        EXPECT_EQ(run.out, "") << options;
    }
    EXPECT_NE(RunCheck(Driver(), "--only nosuch").err.find("unknown category nosuch"),
              std::string::npos);
}

// The note of the check gives the frames counted on each capture stream, so 6 asked for must
// appear as 6 on streams 0 and 2.
TEST(CheckPass, StreamingFramesSetHowLongEachCaptureRuns)
{
    const CheckRun run = RunCheck(Driver() + " --json", "--only streaming --streaming-frames 6");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.WhyOf("streaming.frames-arrive"), "stream 0: 6 frames; stream 2: 6 frames");
}

// When the adapter does not start, the checks that need it are reported as not run, with the
// reason, instead of failing one by one. Only the start-up check carries the driver's answer.
TEST(CheckPass, ABoardTheDriverRefusesFailsItsStartUp)
{
    const CheckRun run = RunCheck(Driver() + " --chip-id 13 --json");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.ResultOf("registration.startup"), "fail");
    EXPECT_NE(run.WhyOf("registration.startup")
                  .find("SRB_INITIALIZE_DEVICE answered STATUS_NO_SUCH_DEVICE"),
              std::string::npos);
    EXPECT_EQ(run.ResultOf("catalogue.header"), "not run");
    EXPECT_EQ(run.WhyOf("catalogue.header"), "the adapter did not start");
    EXPECT_GE(run.totals.value("failed", 0), 1);
    EXPECT_GT(run.totals.value("not_run", 0), 1);
}

TEST(CheckPass, AModuleThatCannotBeLoadedIsOneLineOfError)
{
    const CheckRun run = RunCheck("--driver /nonexistent/vexcap.so");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("vexsim: cannot load the driver: ", 0), 0u) << run.err;
    // The first line break must also be the last character, which makes it exactly one line. Empty
    // output would satisfy this comparison as well, because both sides wrap to the same value; the
    // expectation before it rules that out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

}  // namespace
}  // namespace checktest
