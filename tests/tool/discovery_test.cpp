// info, formats and controls against what the driver itself states: its
// stream catalogue, its registered filters and its values records, read
// here straight from the loaded driver.
#include <cstring>
#include <map>
#include <memory>
#include <regex>

#include "platform/ksmedia.h"
#include "sim/board/board.h"
#include "sim/board/default_inf.h"
#include "sim/host/adapter.h"
#include "sim/host/driver.h"
#include "tests/support/module_under_test.h"
#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

// The driver on the default board, loaded in this process.
class LoadedDriver {
public:
    // A failed load throws nothing and the text in error is not read here. Failure shows only as a
    // null Adapter(), so each test asserts on that before it calls Header() or Stream(), which
    // dereference adapter_ unchecked.
    LoadedDriver()
    {
        vexsim::board::BoardConfig config;
        // The info test expects the tool to report this same address, so the two have to change
        // together.
        config.decoderAddress = 0x8A;
        board_ = vexsim::board::BuildBoard(vexsim::board::DefaultInf(), config).board;
        std::string error;
        driver_ = vexsim::host::Driver::Load(vextest::DriverModule(), {}, &error);
        if (board_ && driver_) {
            vexsim::host::AdapterConfig adapter;
            adapter.physicalDeviceObject = board_->PhysicalDeviceObject();
            adapter_ = driver_->AddAdapter(adapter);
        }
    }
    // The body runs before the members are destroyed, so the driver is unloaded while its board
    // still exists.
    ~LoadedDriver()
    {
        if (driver_)
            driver_->Unload();
    }

    vexsim::host::Adapter* Adapter() const { return adapter_; }

    // Needs a non-null adapter. The result is a copy, but the pointers in it, such as
    // DevicePropertiesArray, still lead to the driver's own tables, so use them only while this
    // object lives.
    HW_STREAM_HEADER Header() const
    {
        HW_STREAM_HEADER header;
        std::memcpy(&header, adapter_->StreamCatalogue().data(), sizeof header);
        return header;
    }
    // The catalogue is read as one header followed directly by an array of stream records: stream
    // 2 starts at sizeof(HW_STREAM_HEADER) + 2 * sizeof info. The number is not checked here, so
    // callers keep it below the header's NumberOfStreams.
    HW_STREAM_INFORMATION Stream(ULONG number) const
    {
        HW_STREAM_INFORMATION info;
        std::memcpy(&info,
                    adapter_->StreamCatalogue().data() + sizeof(HW_STREAM_HEADER) +
                        number * sizeof info,
                    sizeof info);
        return info;
    }

private:
    // Members are destroyed in reverse order of declaration, so the board, declared first,
    // outlives the driver that was given its device object.
    std::unique_ptr<vexsim::board::Board> board_;
    std::unique_ptr<vexsim::host::Driver> driver_;
    vexsim::host::Adapter* adapter_ = nullptr;
};

nlohmann::json Size(const SIZE& size)
{
    return {{"width", size.cx}, {"height", size.cy}};
}

// Takes JSON rather than numbers so that it can wrap plain values, as for frame intervals, as well
// as the objects Size() makes, as for output sizes.
nlohmann::json Range(const nlohmann::json& min, const nlohmann::json& max)
{
    return {{"min", min}, {"max", max}};
}

using Discovery = ToolTest;

TEST_F(Discovery, FormatsAreTheCatalogueRanges)
{
    const LoadedDriver driver;
    ASSERT_NE(driver.Adapter(), nullptr);
    const ToolRun run = Vexsim("--json formats");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Copied by value: the parsed document is a temporary that is gone after this statement, so a
    // reference into it would dangle.
    const nlohmann::json streams = nlohmann::json::parse(run.out)["streams"];
    // This has to stop the test, because the loop below uses the tool's stream count as its bound
    // for driver.Stream(); a larger count would read past the catalogue.
    ASSERT_EQ(streams.size(), driver.Header().NumberOfStreams);
    for (ULONG number = 0; number < streams.size(); number++) {
        SCOPED_TRACE(number);
        const HW_STREAM_INFORMATION info = driver.Stream(number);
        // Only the first range of each stream is compared.
        const KSDATARANGE& range = *info.StreamFormatsArray[0];
        EXPECT_EQ(streams[number]["stream"], number);
        EXPECT_EQ(streams[number]["sample_size"], range.SampleSize);
        // A range shorter than this cannot hold the structure the cast below assumes. For such a
        // stream only the number and the sample size are compared.
        if (range.FormatSize < sizeof(KS_DATARANGE_VIDEO_VBI))
            continue;
        // Both the video and the VBI range have their caps at the same place.
        const KS_VIDEO_STREAM_CONFIG_CAPS& caps =
            reinterpret_cast<const KS_DATARANGE_VIDEO_VBI&>(range).ConfigCaps;
        EXPECT_EQ(streams[number]["input"], Size(caps.InputSize));
        EXPECT_EQ(streams[number]["output"],
                  Range(Size(caps.MinOutputSize), Size(caps.MaxOutputSize)));
        EXPECT_EQ(streams[number]["output_steps"],
                  nlohmann::json({{"x", caps.OutputGranularityX}, {"y", caps.OutputGranularityY}}));
        EXPECT_EQ(streams[number]["frame_interval"],
                  Range(caps.MinFrameInterval, caps.MaxFrameInterval));
    }
    // From here on the expected values are literals, so a change to the driver's formats also
    // needs a change here.
    EXPECT_EQ(streams[0]["sub"], "KSDATAFORMAT_SUBTYPE_YUY2");
    EXPECT_EQ(streams[0]["standards"], nlohmann::json({"ntsc-m", "pal-b"}));
    // Compared exactly, so the tool has to print the rate as 59.94; a quotient with more digits
    // would not match.
    EXPECT_EQ(streams[0]["frames_a_second"]["max"], 59.94);
    // The figures agree with each other: 320 * 240 pixels at 16 bits is 153600 bytes, and an
    // interval of 333666 units of 100 ns gives 10000000 / 333666 = 29.97 frames a second.
    EXPECT_EQ(streams[0]["default"],
              nlohmann::json({{"size", {{"width", 320}, {"height", 240}}},
                              {"bits", 16},
                              {"bytes", 153600},
                              {"frame_interval", 333666},
                              {"frames_a_second", 29.97}}));
    EXPECT_EQ(streams[2]["vbi"], nlohmann::json::parse(R"({"lines":{"min":10,"max":21},
        "samples_a_line":1600,"sampling_hz":28636363,"stride":1600,"bytes":19200,
        "line_start":{"min":454,"max":900},"actual_line_start":780,"actual_line_end":5902})"));

    // The text form shows the same values.
    const ToolRun text = Vexsim("formats");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // Each string starts and ends with a newline, so it matches a whole line of output, column
    // spacing included.
    for (const char* line : {"\n  output            80x60 to 320x240\n",
                             "\n  standards         ntsc-m, pal-b\n",
                             "\n  default           320x240, 16 bits, 153600 bytes, interval 333666 "
                             "(29.97 frames a second)\n",
                             "\n  vbi               lines 10 to 21, 1600 samples a line at 28636363 "
                             "Hz, stride 1600, 19200 bytes, line start 454 to 900 (780), end "
                             "5902\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
}

TEST_F(Discovery, InfoShowsTheBoardTheFiltersAndTheStreams)
{
    const LoadedDriver driver;
    ASSERT_NE(driver.Adapter(), nullptr);
    const ToolRun run = Vexsim("--json info");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json document = nlohmann::json::parse(run.out);
    const nlohmann::json& filters = document["filters"];
    const nlohmann::json& streams = document["streams"];
    const nlohmann::json& decoder = document["decoder"];
    const nlohmann::json& crossbar = document["crossbar"];
    EXPECT_EQ(document["board"]["values"][1],
              nlohmann::json({{"name", "MUX0"}, {"value", "composite"}}));
    EXPECT_EQ(document["board"]["values"][0],
              nlohmann::json({{"name", "I2cAddress"}, {"value", "0x8A"}}));
    EXPECT_EQ(decoder["address"], 0x8A);
    // The identity holds the next two values: the high four bits of 0xE3 are 14, the part, and the
    // low four are 3, the revision.
    EXPECT_EQ(decoder["identity"], 0xE3);
    EXPECT_EQ(decoder["part"], 14);
    EXPECT_EQ(decoder["revision"], 3);
    EXPECT_EQ(crossbar["inputs"], nlohmann::json({"0 bars (composite)", "1 ramp (composite)"}));
    EXPECT_EQ(crossbar["route"], 0);

    const std::vector<vexsim::host::RegisteredFilter> registered = driver.Adapter()->Filters();
    // Equal counts make registered[i] valid below, where the tool's filters are matched to the
    // registered ones by position.
    ASSERT_EQ(filters.size(), registered.size());
    for (size_t i = 0; i < filters.size(); i++)
        EXPECT_EQ(filters[i]["pins"].size(), registered[i].pins.size()) << "filter " << i;
    EXPECT_EQ(filters[0]["filter"], "KSCATEGORY_CROSSBAR");

    ASSERT_EQ(streams.size(), driver.Header().NumberOfStreams);
    for (ULONG number = 0; number < streams.size(); number++) {
        SCOPED_TRACE(number);
        const HW_STREAM_INFORMATION info = driver.Stream(number);
        EXPECT_EQ(streams[number]["direction"], info.DataFlow == KSPIN_DATAFLOW_IN ? "in" : "out");
        EXPECT_EQ(streams[number]["instances"], info.NumberOfPossibleInstances);
        // For mediums, property sets and event sets only the number of entries is compared, not
        // what they hold.
        EXPECT_EQ(streams[number]["mediums"].size(), info.MediumsCount);
        EXPECT_EQ(streams[number]["property_sets"].size(), info.NumStreamPropArrayEntries);
        EXPECT_EQ(streams[number]["event_sets"].size(), info.NumStreamEventArrayEntries);
    }
    // Stream(0) returns a temporary, but the range is reached through pointers and lies outside
    // that copy, so caps stays valid while the driver is loaded.
    const KS_VIDEO_STREAM_CONFIG_CAPS& caps =
        reinterpret_cast<const KS_DATARANGE_VIDEO&>(*driver.Stream(0).StreamFormatsArray[0])
            .ConfigCaps;
    EXPECT_EQ(streams[0]["output"], Range(Size(caps.MinOutputSize), Size(caps.MaxOutputSize)));
    EXPECT_EQ(streams[4]["pin"], "PINNAME_VIDEO_ANALOGVIDEOIN");
    // The analog input's medium is the one the crossbar's output pin has.
    EXPECT_EQ(streams[4]["mediums"][0].get<std::string>(),
              filters[0]["pins"][2].get<std::string>().substr(std::strlen("2 out medium ")));
}

// With -v the adapter's sets name their items: the properties the tool
// reaches by those names.
TEST_F(Discovery, VerboseInfoNamesEachSetsItems)
{
    const ToolRun run = Vexsim("-v info");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Starting at the adapter heading keeps the search from stopping at a property sets line of
    // another section.
    const std::string head = "\nadapter\n  property sets     ";
    const size_t sets = run.out.find(head);
    ASSERT_NE(sets, std::string::npos) << run.out;
    const size_t start = sets + head.size();
    // Cuts out the rest of that one line, so a name printed further down does not count. With no
    // newline left, the length is still large enough to take all the remaining text.
    const std::string line = run.out.substr(start, run.out.find('\n', start) - start);
    // The space put before each name makes it match only at the start of an item.
    for (const char* name : {"procamp.brightness", "procamp.hue", "crossbar.route",
                             "crossbar.pininfo", "decoder.standard", "decoder.output_enable"})
        EXPECT_NE(line.find(std::string(" ") + name), std::string::npos) << name << ": " << line;
    EXPECT_EQ(Vexsim("info").out.find("procamp.hue"), std::string::npos) << "without -v, counts";
}

// Each proc-amp control's range, step and default are its values record's.
TEST_F(Discovery, ControlsComeFromTheValuesRecords)
{
    const LoadedDriver driver;
    ASSERT_NE(driver.Adapter(), nullptr);
    const ToolRun run = Vexsim("--json controls");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Keyed by control name, so the checks below do not depend on the order in which the tool
    // lists them.
    std::map<std::string, nlohmann::json> controls;
    // Kept in a variable because the loop below walks a reference into it.
    const nlohmann::json document = nlohmann::json::parse(run.out);
    for (const nlohmann::json& line : document["controls"])
        controls[line["control"]] = line;

    const HW_STREAM_HEADER header = driver.Header();
    const KSPROPERTY_SET* procamp = nullptr;
    // The set is found by comparing GUID contents, since Set is a pointer and the driver's GUID
    // need not share an address with this test's.
    for (ULONG i = 0; i < header.NumDevPropArrayEntries; i++)
        if (std::memcmp(header.DevicePropertiesArray[i].Set, &PROPSETID_VIDCAP_VIDEOPROCAMP,
                        sizeof(GUID)) == 0)
            procamp = &header.DevicePropertiesArray[i];
    ASSERT_NE(procamp, nullptr);
    const struct {
        const char* name;
        ULONG id;
    } items[] = {{"procamp.brightness", KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS},
                 {"procamp.contrast", KSPROPERTY_VIDEOPROCAMP_CONTRAST},
                 {"procamp.hue", KSPROPERTY_VIDEOPROCAMP_HUE},
                 {"procamp.saturation", KSPROPERTY_VIDEOPROCAMP_SATURATION}};
    for (const auto& item : items) {
        SCOPED_TRACE(item.name);
        const KSPROPERTY_VALUES* values = nullptr;
        for (ULONG i = 0; i < procamp->PropertiesCount; i++)
            if (procamp->PropertyItem[i].PropertyId == item.id)
                values = procamp->PropertyItem[i].Values;
        ASSERT_NE(values, nullptr);
        // The code below reads list 0 as the stepped range and list 1 as the default, so both have
        // to be there first.
        ASSERT_EQ(values->MembersListCount, 2u);
        const auto* range =
            static_cast<const KSPROPERTY_STEPPING_LONG*>(values->MembersList[0].Members);
        const LONG fallback = *static_cast<const LONG*>(values->MembersList[1].Members);
        const nlohmann::json& control = controls[item.name];
        EXPECT_EQ(control["type"], "long");
        EXPECT_EQ(control["min"], range->Bounds.SignedMinimum);
        EXPECT_EQ(control["max"], range->Bounds.SignedMaximum);
        EXPECT_EQ(control["step"], range->SteppingDelta);
        EXPECT_EQ(control["default"], fallback);
        EXPECT_EQ(control["value"], fallback) << "nothing has set it";
    }
    // An absent "min" also reads as null here. The check on "takes" that follows fails if the
    // control itself is missing.
    EXPECT_TRUE(controls["crossbar.route"]["min"].is_null()) << "no values record";
    // The route is an input's index: the info test sees two crossbar inputs, 0 and 1, hence a
    // maximum of 1.
    EXPECT_EQ(controls["crossbar.route"]["takes"],
              nlohmann::json({{"min", 0}, {"max", 1}, {"from", "crossbar.caps"}}));
    EXPECT_EQ(controls["decoder.output_enable"]["type"], "bool");
}

TEST_F(Discovery, VersionAndItsDetail)
{
    const ToolRun plain = Vexsim("--version");
    EXPECT_EQ(plain.exitCode, 0);
    // regex_match has to cover the whole output, so anything beyond the one version line fails.
    EXPECT_TRUE(std::regex_match(plain.out, std::regex("vexsim [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << plain.out;
    const ToolRun verbose = Vexsim("--version -v");
    // Finding the plain output at position 0 means the verbose form begins with exactly that text
    // and only adds to it.
    EXPECT_EQ(verbose.out.rfind(plain.out, 0), 0u);
    EXPECT_NE(verbose.out.find("\ndriver: "), std::string::npos) << verbose.out;
}

}  // namespace
}  // namespace tooltest
