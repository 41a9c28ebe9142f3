// Every broken minidriver (broken/) is caught by the check named for the
// rule it breaks, and every check of the pass catches one of them: a
// checker that passes a broken driver is itself broken. Every variant
// (variants/), a driver that does a thing another way the contract allows,
// passes: a checker that fails a correct driver is broken too.
#include <gtest/gtest.h>

#include <set>

#include "tests/check/check_run.h"

namespace checktest {
namespace {

// One row pairs a driver with a single check it must fail. A driver that breaks several rules has
// a row for each, as short_get_success has for catalogue.property-tables and properties.get-short.
// A row without options leaves them empty.
struct BrokenCase {
    const char* module;  // broken/MODULE.cpp; null: the driver itself
    const char* check;   // the check that must fail it
    const char* options = "";  // global options besides the driver
};

// CaseName and EveryCheckCatchesOne read this table too, so a check new to the pass needs a row
// here. Row order counts: the first row of a check gets the plain test name and later ones get
// their module added. A row with a null module must therefore be the first of its check, as there
// is no module name to add.
const BrokenCase kCases[] = {
    {"entry_status_lost", "registration.entry"},
    {"bad_buffer_alignment", "registration.record"},
    {nullptr, "registration.startup", "--chip-id 13"},
    {"filter_without_pins", "registration.filters"},
    {"device_events_without_table", "catalogue.header"},
    {"bad_data_flow", "catalogue.streams"},
    {"range_size_mismatch", "catalogue.format-ranges"},
    {"mediums_without_list", "catalogue.mediums"},
    {"short_get_success", "catalogue.property-tables"},
    {"event_set_twice", "catalogue.event-tables"},
    {"topology_without_category", "catalogue.topology"},
    {"intersection_wrong_size", "intersection.own-range"},
    {"size_query_wrong", "intersection.size-query"},
    {"writes_refused_buffer", "intersection.short-buffer"},
    {"short_buffer_wrong_status", "intersection.short-buffer"},
    {"intersection_writes_past_buffer", "intersection.own-range"},
    {"past_stream_answered", "intersection.bad-stream"},
    {"format_image_size_wrong", "intersection.format-in-range"},
    {"subformat_ignored", "intersection.foreign-range"},
    {"intersection_ignores_client_size", "intersection.client-ranges"},
    {"intersection_ignores_caps", "intersection.client-ranges"},
    {"close_fails", "open.own-format"},
    {"short_format_accepted", "open.malformed-format"},
    {"instances_overstated", "open.possible-instances"},
    {"past_stream_opened", "open.past-catalogue"},
    {"leaks_at_close", "open.cycles"},
    {"any_format_accepted", "open.propose-format"},
    {"state_read_back_wrong", "states.transitions"},
    {"no_data_while_running", "states.transitions"},
    {"empty_reads_claim_data", "states.reads-in-stop"},
    {"read_pending_at_stop", "states.stop-returns-reads"},
    {"reads_lost_at_close", "states.close-returns-reads"},
    {"read_completed_twice", "states.reads-completed-once"},
    {"data_used_past_extent", "streaming.frames-arrive"},
    {"no_presentation_time", "streaming.presentation-times"},
    {"wrong_duration", "streaming.durations"},
    {"picture_numbers_back", "streaming.picture-numbers"},
    {"drops_not_counted", "streaming.drop-counts"},
    {"undefined_option_flag", "streaming.option-flags"},
    {"extended_header_size_lost", "streaming.extended-header"},
    {"half_frame_claimed", "streaming.frames-arrive"},
    {"capture_pins_not_accessible", "streaming.frames-arrive"},
    {"capture_pins_not_accessible", "streaming.presentation-times"},
    {"never_delivers", "streaming.picture-numbers"},
    {"never_delivers", "streaming.option-flags"},
    {"silent_after_pause", "streaming.restarts"},
    {"single_drop_unmarked", "streaming.gaps"},
    {"first_gap_unmarked", "streaming.gaps"},
    {"times_back_after_pause", "streaming.restarts"},
    {"time_valid_without_clock", "streaming.clock-changes"},
    {"small_pictures_half_filled", "streaming.sizes-and-rates"},
    {"get_reports_too_many_bytes", "properties.get-exact"},
    {"short_get_success", "properties.get-short"},
    {"default_outside_range", "properties.values-coherent"},
    {"set_off_by_one", "properties.round-trip"},
    {"out_of_range_clamped", "properties.out-of-range"},
    {"busy_while_running", "properties.while-streaming"},
    {"get_answers_short", "properties.get-exact"},
    {"short_set_accepted", "properties.set-short"},
    {"get_outside_range", "properties.values-coherent"},
    {"accepts_one_past_maximum", "properties.out-of-range"},
    {"event_enable_refused", "events.enable-disable"},
    {"format_change_not_signalled", "events.display-change"},
    {"signals_disabled_event", "events.none-after-disable"},
    {"event_flag_not_count", "events.none-after-disable"},
    {"signals_after_close", "events.none-after-close"},
    {"power_up_resets_controls", "power.d3-d0"},
    {"silent_after_power_up", "power.d3-while-running"},
    {"read_lost_in_d3", "power.d3-while-running"},
    {"cancelled_read_lost", "cancellation.cancel-read"},
    {"cancelled_read_claims_data", "cancellation.cancel-cases"},
    {"timeout_ignored", "cancellation.read-timeout"},
    {"vbi_empty_while_video_runs", "concurrency.captures-with-controls"},
    {"leaks_at_close_after_display_change", "concurrency.opens-racing-display"},
    {"pool_leak_at_unload", "kernel.unload"},
    {"read_completed_twice", "kernel.completed-twice"},
    {"completion_under_spin_lock", "kernel.completion-under-spin-lock"},
    {"wait_at_raised_irql", "kernel.wait-at-raised-irql"},
    {"pool_leak_at_unload", "kernel.pool-leak-at-unload"},
    {"thread_left_running", "kernel.thread-left-running"},
    {"frees_with_wrong_tag", "kernel.other-rules"},
};

// The module name is the source file's name without its extension: wrong_duration becomes
// broken_wrong_duration.so in TEST_MODULE_DIR.
std::string DriverOf(const BrokenCase& broken)
{
    // With no broken module, the row's options are what make the ordinary driver fail, as
    // --chip-id 13 does for registration.startup.
    if (broken.module == nullptr)
        return VEXCAP_MODULE_PATH;
    return std::string(TEST_MODULE_DIR) + "/broken_" + broken.module + ".so";
}

class BrokenDriver : public ::testing::TestWithParam<BrokenCase> {};

// Runs vexsim once per row. The named check has to fail, but others may fail beside it, since one
// fault can break several rules.
TEST_P(BrokenDriver, FailsTheCheckOfItsRule)
{
    const BrokenCase& broken = GetParam();
    // The check's own category is enough, but for the kernel's, which
    // answer for what the whole pass did.
    const std::string check = broken.check;
    // The category is the part before the first dot: streaming.gaps gives streaming.
    const std::string category = check.substr(0, check.find('.'));
    // The row's options go before the check command, as global ones, and the category choice after
    // it. An empty choice runs the whole pass, which the kernel rows need.
    const CheckRun run = RunCheck("--driver " + DriverOf(broken) + " " + broken.options + " --json",
                                  category == "kernel" ? "" : "--only " + category);
    // Exit status 1 alone proves little, since a module that cannot be loaded gives it too. The
    // result of the named check shows that the driver was caught for the right reason.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.ResultOf(broken.check), "fail") << run.WhyOf(broken.check);
    EXPECT_GE(run.totals.value("failed", 0), 1);
}

// The check's name; a second driver of the same check adds its own.
std::string CaseName(const ::testing::TestParamInfo<BrokenCase>& info)
{
    // The test framework wants unique names of letters, digits and underscores. The first
    // streaming.gaps row becomes streaming_gaps and the second streaming_gaps_first_gap_unmarked.
    std::string name = info.param.check;
    // Only rows before this one are compared, so info.index has to be the row's place in kCases.
    for (size_t i = 0; i < info.index; i++)
        if (name == kCases[i].check) {
            // One match is enough, however many earlier rows share the check: the module name
            // tells the rows apart. The same pair of module and check twice would still collide.
            name += std::string("_") + info.param.module;
            break;
        }
    // Done last, because the comparison above needs the name with its dots and hyphens as the
    // table spells it.
    for (char& c : name)
        if (c == '.' || c == '-')
            c = '_';
    return name;
}

// ValuesIn hands out the rows in table order, which is what lets CaseName use the parameter's
// index as an index into kCases.
INSTANTIATE_TEST_SUITE_P(Check, BrokenDriver, ::testing::ValuesIn(kCases), CaseName);

// A driver that goes down in a check fails that check, with the cause and
// the last request; the rest of its category is not run, and every other
// category runs on a fresh board and the totals print. The power check
// asks for a stream's state too, and goes down with it as its last.
TEST(BrokenDrivers, ADriverThatGoesDownFailsTheRunningCheckAndThePassGoesOn)
{
    // These options go to the check command, not before it as in BrokenCase. The 2 of --time-limit
    // appears again in the expected cause, so the two change together.
    const struct {
        const char* module;
        const char* options;
        const char* cause;
    } cases[] = {
        {"crashes_on_state_query", "", "the driver crashed"},
        {"hangs_on_state_query", "--time-limit 2", "no answer within 2 s: the driver hung"},
    };
    for (const auto& down : cases) {
        const std::string module = std::string(TEST_MODULE_DIR) + "/broken_" + down.module + ".so";
        // No category is chosen, because the expectations below also look at power, streaming and
        // kernel.
        const CheckRun run = RunCheck("--driver " + module + " --json", down.options);
        EXPECT_EQ(run.exitCode, 1) << down.module << run.err;
        EXPECT_EQ(run.ResultOf("states.transitions"), "fail") << down.module;
        const std::string why = run.WhyOf("states.transitions");
        // A sanitizer may end the process itself before the signal does.
        if (std::string(down.cause) == "the driver crashed")
            EXPECT_TRUE(why.find("the driver crashed: SIGSEGV") != std::string::npos ||
                        why.find("ended with exit status") != std::string::npos)
                << why;
        else
            EXPECT_NE(why.find(down.cause), std::string::npos) << why;
        // The report has to name the request that was under way, which is how a maintainer finds
        // the handler that crashed or hung.
        EXPECT_NE(why.find("the last request sent: SRB_GET_STREAM_STATE"), std::string::npos)
            << why;
        // A check skipped after the failure still has its line in the output, with the result "not
        // run", so the total below counts it too.
        EXPECT_EQ(run.ResultOf("states.reads-completed-once"), "not run") << down.module;
        EXPECT_EQ(run.ResultOf("power.d3-while-running"), "fail") << down.module;
        EXPECT_EQ(run.ResultOf("streaming.frames-arrive"), "ok") << down.module;
        EXPECT_EQ(run.ResultOf("kernel.other-rules"), "ok") << down.module;
        // The default of -1 can equal no list size, so a missing total fails here instead of
        // passing as zero.
        EXPECT_EQ(run.totals.value("total", -1), static_cast<int>(run.checks.size()));
        // The two failures are states.transitions and power.d3-while-running. The four not run are
        // the checks skipped after them in their categories, so adding a check to states or power
        // can change that number.
        EXPECT_EQ(run.totals.value("failed", -1), 2) << down.module;
        EXPECT_EQ(run.totals.value("not_run", -1), 4) << down.module;
    }
}

// Takes the check names from a real pass instead of a second list, so a newly added check without
// a row in kCases fails here. The other direction is covered by BrokenDriver: a row naming an
// unknown check gets an empty result, not "fail".
TEST(BrokenDrivers, EveryCheckCatchesOne)
{
    const CheckRun run = RunCheck(std::string("--driver ") + VEXCAP_MODULE_PATH + " --json");
    // Without this, output that could not be parsed would leave the loop below nothing to compare,
    // and the test would pass.
    ASSERT_FALSE(run.checks.empty()) << run.err;
    std::set<std::string> caught;
    // The set folds repeated checks into one entry, so the count below is 1 or 0 however many rows
    // a check has.
    for (const BrokenCase& broken : kCases)
        caught.insert(broken.check);
    for (const nlohmann::json& line : run.checks)
        EXPECT_EQ(caught.count(line.value("check", "")), 1u)
            << line.value("check", "") << " catches no broken driver";
}

// The counterpart of BrokenDriver: each variant goes through the whole pass and must end with exit
// status 0. Warnings are tolerated, as only "fail" is ruled out for a single line.
TEST(CorrectVariants, PassEveryCheck)
{
    for (const char* variant : {"times_from_picture_numbers", "picture_numbers_go_on_after_stop",
                                "narrower_brightness_range", "signals_during_close"}) {
        const CheckRun run = RunCheck(std::string("--driver ") + TEST_MODULE_DIR + "/variant_" +
                                      variant + ".so --json");
        // An empty list ends the test here, so the variants after this one are not tried.
        ASSERT_FALSE(run.checks.empty()) << variant << ": " << run.err;
        EXPECT_EQ(run.exitCode, 0) << variant;
        for (const nlohmann::json& line : run.checks)
            EXPECT_NE(line.value("result", ""), "fail")
                << variant << ": " << line.value("check", "") << ": " << line.value("why", "");
    }
}

}  // namespace
}  // namespace checktest
