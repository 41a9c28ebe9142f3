/*
 * Starts the engine with the driver and prints what the driver and the simulated board say about
 * themselves: the board's values, the decoder, the inputs, the filters and streams, their formats
 * and the settable controls. Each command builds its results as ordered JSON values, so that one
 * set of data serves both outputs. In JSON mode the parts are gathered in one document that is
 * printed once at the end; in text mode they are printed as they are found. A command returns
 * early with the error code when the engine does not start. The small helpers at the top turn
 * records, GUIDs and numbers into JSON, and Text turns that JSON back into readable lines.
 */
#include "tools/discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/board/inf_addreg.h"
#include "client/catalogue.h"
#include "client/properties.h"
#include "tools/rate_choice.h"

namespace vexsim::tool {
namespace {

using json = nlohmann::ordered_json;

// The decoder register whose upper four bits RunInfo shows as the part and whose lower four bits
// it shows as the revision.
constexpr uint8_t kIdentityRegister = 0x17;
constexpr LONGLONG kSecond = 10'000'000;  // 100 ns units

// "ELF module" or "PE image" from the file's first bytes.
std::string ModuleKind(const std::string& path)
{
    // Zeroed, so a file that is missing or shorter than four bytes leaves zeros behind and ends as
    // "unknown format" rather than as an error.
    char magic[4] = {};
    std::ifstream(path, std::ios::binary).read(magic, sizeof magic);
    // The literal is split because E is a hexadecimal digit: in "\x7fELF" the escape would swallow
    // it.
    if (std::memcmp(magic, "\x7f" "ELF", 4) == 0)
        return "ELF module";
    if (magic[0] == 'M' && magic[1] == 'Z')
        return "PE image";
    return "unknown format";
}

// A driver-key value as text: a string, a number or bytes.
std::string ValueText(const board::InfValue& value)
{
    if (value.type == REG_SZ) {
        std::string text;
        // The data is UTF-16 with the low byte first: 0x41 0x00 gives the unit 0x0041, "A". The
        // test on i + 1 leaves out an odd last byte, and the text ends at the first zero unit even
        // if bytes follow.
        for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
            const unsigned unit = value.data[i] | value.data[i + 1] << 8;
            if (unit == 0)
                break;
            // Only ASCII goes through; any other unit becomes a question mark, so the output stays
            // plain text whatever the value holds.
            text += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        return text;
    }
    // A REG_DWORD whose data is not four bytes long falls through and is shown as bytes, so
    // nothing is read beyond the data.
    if (value.type == REG_DWORD && value.data.size() == 4) {
        ULONG number = 0;
        std::memcpy(&number, value.data.data(), sizeof number);
        return std::to_string(number);
    }
    // Two digits for each byte with a space between, such as "01 0A FF". Empty data gives an empty
    // string.
    std::string bytes;
    char hex[4];
    for (uint8_t byte : value.data) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        bytes += (bytes.empty() ? "" : " ") + std::string(hex);
    }
    return bytes;
}

// The same as JSON: a number as a number.
json ValueOf(const board::InfValue& value)
{
    // The same condition as in ValueText, which guarantees that the text is a decimal number that
    // stoul can parse. If one changes, the other must too.
    if (value.type == REG_DWORD && value.data.size() == 4)
        return std::stoul(ValueText(value));
    return ValueText(value);
}

std::string NameOf(const std::u16string& name)
{
    // Narrows each UTF-16 unit to one char, which keeps a name intact only while it is ASCII.
    return std::string(name.begin(), name.end());
}

std::string Hex2(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

const char* Direction(KSPIN_DATAFLOW flow)
{
    return flow == KSPIN_DATAFLOW_IN ? "in" : "out";
}

std::string RateText(double perSecond)
{
    // Four significant figures, not four decimals: 59.94006 becomes "59.94".
    std::ostringstream text;
    text.precision(4);
    text << perSecond;
    return text.str();
}

std::string Rate(LONGLONG interval)
{
    // Converts a frame time in 100 ns units to frames a second: 333667 gives 10000000 / 333667 =
    // "29.97". An interval of 0 or below gives "0" and avoids the division.
    return RateText(interval > 0 ? static_cast<double>(kSecond) / static_cast<double>(interval)
                                 : 0.0);
}

// A rate to four figures, as a number.
json RoundRate(double perSecond)
{
    // Goes through the text on purpose, so that the JSON number and the text form show the same
    // rounded value.
    return std::stod(RateText(perSecond));
}

json RateValue(LONGLONG interval)
{
    return std::stod(Rate(interval));
}

std::string SizeText(long long width, long long height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

json SizeOf(long long width, long long height)
{
    return {{"width", width}, {"height", height}};
}

json SizeOf(const SIZE& size)
{
    return SizeOf(size.cx, size.cy);
}

// A step or a number of taps in each direction.
json PairOf(long long x, long long y)
{
    return {{"x", x}, {"y", y}};
}

json RangeOf(json min, json max)
{
    return {{"min", std::move(min)}, {"max", std::move(max)}};
}

std::vector<std::string> Words(const std::string& text, char separator)
{
    // Empty pieces are dropped, so a doubled or trailing separator adds no empty name, and empty
    // text gives an empty list.
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, separator);)
        if (!word.empty())
            words.push_back(word);
    return words;
}

// A value as the text form shows it: a size WIDTHxHEIGHT, a range "MIN to
// MAX", a list with commas.
std::string Text(const json& value)
{
    // The order of the tests matters. The two-member shapes built by SizeOf, PairOf and RangeOf
    // must be recognised before the general object case, which would print their keys. The size of
    // 2 keeps larger objects that happen to have such a key out of these cases.
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return "-";
    if (value.is_object() && value.size() == 2 && value.contains("width"))
        return Text(value["width"]) + "x" + Text(value["height"]);
    if (value.is_object() && value.size() == 2 && value.contains("x"))
        return Text(value["x"]) + "x" + Text(value["y"]);
    // Recurses, so a range of sizes works as well: its ends come out as sizes, for example
    // "160x120 to 720x480".
    if (value.is_object() && value.size() == 2 && value.contains("min"))
        return Text(value["min"]) + " to " + Text(value["max"]);
    if (value.is_array() || value.is_object()) {
        std::string text;
        for (const auto& [key, item] : value.items())
            text += (text.empty() ? "" : ", ") +
                    (value.is_object() ? key + " " : std::string()) + Text(item);
        return text.empty() ? "none" : text;
    }
    return value.dump();
}

std::vector<std::string> SetNames(const KSPROPERTY_SET* sets, ULONG count)
{
    // The array is read only up to `count`, so a stream without property sets needs no array at
    // all.
    std::vector<std::string> names;
    for (ULONG i = 0; i < count; i++)
        names.push_back(GuidName(*sets[i].Set));
    return names;
}

std::vector<std::string> EventSetNames(const KSEVENT_SET* sets, ULONG count)
{
    // The same walk as SetNames, for a table with another element type.
    std::vector<std::string> names;
    for (ULONG i = 0; i < count; i++)
        names.push_back(GuidName(*sets[i].Set));
    return names;
}

std::string MediumText(const KSPIN_MEDIUM& medium)
{
    // A medium whose set is GUID_NULL stands for no particular medium, and its Id is not shown.
    if (std::memcmp(&medium.Set, &GUID_NULL, sizeof(GUID)) == 0)
        return "none";
    return GuidText(medium.Set) + " " + std::to_string(medium.Id);
}

// The GUIDs of a range's head.
json RangeHead(const KSDATARANGE& range)
{
    return {{"major", GuidName(range.MajorFormat)},
            {"sub", GuidName(range.SubFormat)},
            {"specifier", GuidName(range.Specifier)},
            {"sample_size", range.SampleSize}};
}

json ConfigCaps(const KS_VIDEO_STREAM_CONFIG_CAPS& caps)
{
    // Names of standards arrive as one text with '|' between them and are split into a list. The
    // rates are built with the ends swapped, since the longest interval is the lowest rate:
    // intervals from 333667 to 10000000 give 1 to 29.97 frames a second.
    return {{"standards", Words(StandardNames(caps.VideoStandard), '|')},
            {"input", SizeOf(caps.InputSize)},
            {"cropping", RangeOf(SizeOf(caps.MinCroppingSize), SizeOf(caps.MaxCroppingSize))},
            {"crop_steps", PairOf(caps.CropGranularityX, caps.CropGranularityY)},
            {"crop_alignment", PairOf(caps.CropAlignX, caps.CropAlignY)},
            {"output", RangeOf(SizeOf(caps.MinOutputSize), SizeOf(caps.MaxOutputSize))},
            {"output_steps", PairOf(caps.OutputGranularityX, caps.OutputGranularityY)},
            {"stretch_taps", PairOf(caps.StretchTapsX, caps.StretchTapsY)},
            {"shrink_taps", PairOf(caps.ShrinkTapsX, caps.ShrinkTapsY)},
            {"frame_interval", RangeOf(caps.MinFrameInterval, caps.MaxFrameInterval)},
            {"frames_a_second",
             RangeOf(RateValue(caps.MaxFrameInterval), RateValue(caps.MinFrameInterval))},
            {"bits_a_second", RangeOf(caps.MinBitsPerSecond, caps.MaxBitsPerSecond)}};
}

// What `capture --size` takes: every width and height in the coverage.
json CaptureSizes(const CaptureCoverage& coverage, bool asJson)
{
    // JSON gets the limits as separate numbers for a program to use, the text form a single
    // sentence with the same limits. Both have to be changed together.
    if (asJson)
        return {{"min", SizeOf(coverage.minWidth, coverage.minHeight)},
                {"max", SizeOf(coverage.maxWidth, coverage.maxHeight)},
                {"step", SizeOf(1, 1)},
                {"woven_above_lines", kFieldLines}};
    return std::to_string(coverage.minWidth) + "x" + std::to_string(coverage.minHeight) + " to " +
           std::to_string(coverage.maxWidth) + "x" + std::to_string(coverage.maxHeight) +
           " in steps of 1x1 (the scaler takes any width; above " + std::to_string(kFieldLines) +
           " lines a frame is two fields woven)";
}

// What `capture --fps` takes: the field rate over a whole number of fields.
json CaptureRates(bool asJson)
{
    // The rate of one field a frame is the field rate itself, and every rate on offer is that
    // number divided by a whole number of fields.
    if (asJson)
        return {{"field_rate", RoundRate(RateOfFields(1).PerSecond())},
                {"fields_a_frame", RangeOf(kFewestFields, kMostFields)},
                {"fields_even_above_lines", kFieldLines}};
    // Formats like RateText, with four significant figures: two fields a frame give 59.94 / 2 =
    // "29.97".
    const auto fps = [](unsigned fields) {
        std::ostringstream text;
        text.precision(4);
        text << RateOfFields(fields).PerSecond();
        return text.str();
    };
    std::string rates;
    // Spells out only the rates up to 6 fields a frame. The slowest one, at kMostFields, is added
    // after the dots so that both ends of the range are visible.
    for (unsigned fields = kFewestFields; fields <= 6; fields++)
        rates += fps(fields) + ", ";
    return "59.94/N for N = " + std::to_string(kFewestFields) + " to " +
           std::to_string(kMostFields) + " fields a frame: " + rates + "..., " +
           fps(kMostFields) + " (above " + std::to_string(kFieldLines) + " lines N even)";
}

// Everything a stream's first range states, field by field.
json RangeDetails(const CatalogueStream& stream, const std::optional<CaptureCoverage>& coverage,
                  bool asJson)
{
    // Starts as an empty object and not as null, so callers may merge it or ask it for a key even
    // when the stream has no range or the range cannot be read.
    json details = json::object();
    if (stream.ranges.empty())
        return details;
    const std::vector<uint8_t>& bytes = stream.ranges[0];
    // A range is raw bytes. The common head is read first, and its specifier then tells which
    // larger record the same bytes hold.
    const auto head = RangeRecord<KSDATARANGE>(bytes);
    if (!head)
        return details;
    details = RangeHead(*head);
    // Each known specifier adds its own details to the head. With any other specifier, or when the
    // larger record cannot be read, just the GUIDs and the sample size remain.
    if (std::memcmp(&head->Specifier, &KSDATAFORMAT_SPECIFIER_VIDEOINFO, sizeof(GUID)) == 0) {
        if (const auto video = RangeRecord<KS_DATARANGE_VIDEO>(bytes)) {
            details.update(ConfigCaps(video->ConfigCaps));
            const KS_BITMAPINFOHEADER& bitmap = video->VideoInfoHeader.bmiHeader;
            const LONGLONG interval = video->VideoInfoHeader.AvgTimePerFrame;
            // The video header inside the range is the driver's default format, as opposed to the
            // limits in the caps merged above. JSON keeps its numbers apart; the text form joins
            // them into one line.
            details["default"] =
                asJson ? json{{"size", SizeOf(bitmap.biWidth, bitmap.biHeight)},
                              {"bits", bitmap.biBitCount},
                              {"bytes", bitmap.biSizeImage},
                              {"frame_interval", interval},
                              {"frames_a_second", RateValue(interval)}}
                       : json(SizeText(bitmap.biWidth, bitmap.biHeight) + ", " +
                              std::to_string(bitmap.biBitCount) + " bits, " +
                              std::to_string(bitmap.biSizeImage) + " bytes, interval " +
                              std::to_string(interval) + " (" + Rate(interval) +
                              " frames a second)");
            // Present only when the caller passes a coverage, which RunFormats does for stream 0.
            // These entries tell what the tool's own capture command accepts and not what the
            // driver announces.
            if (coverage) {
                // The prose summary is left out of JSON, where the sizes and rates that follow
                // hold the same kind of facts as numbers.
                if (!asJson)
                    details["vexsim_takes"] = coverage->Text();
                details["vexsim_sizes"] = CaptureSizes(*coverage, asJson);
                details["vexsim_rates"] = CaptureRates(asJson);
            }
        }
    } else if (std::memcmp(&head->Specifier, &KSDATAFORMAT_SPECIFIER_VBI, sizeof(GUID)) == 0) {
        if (const auto vbi = RangeRecord<KS_DATARANGE_VIDEO_VBI>(bytes)) {
            details.update(ConfigCaps(vbi->ConfigCaps));
            const KS_VBIINFOHEADER& info = vbi->VBIInfoHeader;
            // The lines and line start times are ranges, while the actual start and end are single
            // values. In the text form the actual start stands in brackets after its range.
            details["vbi"] =
                asJson ? json{{"lines", RangeOf(info.StartLine, info.EndLine)},
                              {"samples_a_line", info.SamplesPerLine},
                              {"sampling_hz", info.SamplingFrequency},
                              {"stride", info.StrideInBytes},
                              {"bytes", info.BufferSize},
                              {"line_start", RangeOf(info.MinLineStartTime, info.MaxLineStartTime)},
                              {"actual_line_start", info.ActualLineStartTime},
                              {"actual_line_end", info.ActualLineEndTime}}
                       : json("lines " + std::to_string(info.StartLine) + " to " +
                             std::to_string(info.EndLine) + ", " +
                             std::to_string(info.SamplesPerLine) + " samples a line at " +
                             std::to_string(info.SamplingFrequency) + " Hz, stride " +
                             std::to_string(info.StrideInBytes) + ", " +
                             std::to_string(info.BufferSize) + " bytes, line start " +
                             std::to_string(info.MinLineStartTime) + " to " +
                             std::to_string(info.MaxLineStartTime) + " (" +
                             std::to_string(info.ActualLineStartTime) + "), end " +
                             std::to_string(info.ActualLineEndTime));
        }
    } else if (std::memcmp(&head->Specifier, &KSDATAFORMAT_SPECIFIER_ANALOGVIDEO,
                           sizeof(GUID)) == 0) {
        // An analog range has no caps of this kind, so only the active size and the frame time are
        // added.
        if (const auto analog = RangeRecord<KS_DATARANGE_ANALOGVIDEO>(bytes)) {
            const KS_ANALOGVIDEOINFO& info = analog->AnalogVideoInfo;
            details["active"] = SizeOf(info.dwActiveWidth, info.dwActiveHeight);
            details["frame_interval"] = info.AvgTimePerFrame;
        }
    }
    return details;
}

// A part of the results: in JSON mode put into the document under `key`
// (or appended to the list there), else shown as "key  value" lines under
// a title.
enum class Part { Own, OfList };
void Show(const Global& global, json* document, const std::string& key, const std::string& title,
          const json& object, Part part = Part::Own)
{
    // The document is touched only in JSON mode and the output stream only in text mode. A caller
    // may therefore call this the same way in both and must print the document itself at the end.
    if (global.json) {
        // With Part::OfList the value under `key` must be an array or not exist yet; in the second
        // case push_back creates the array. Part::Own replaces whatever is there.
        if (part == Part::OfList)
            (*document)[key].push_back(object);
        else
            (*document)[key] = object;
        return;
    }
    Results() << title << "\n";
    for (const auto& [key, value] : object.items()) {
        // These two already appear in the title, so repeating them as lines would add nothing.
        // JSON has no title and keeps them.
        if (key == "stream" || key == "filter")
            continue;
        const std::string text = Text(value);
        std::string label = key;
        // Keys are written for JSON, with underscores; "frames_a_second" is shown as "frames a
        // second".
        std::replace(label.begin(), label.end(), '_', ' ');
        char name[24];
        // Pads the label to 18 characters, which lines up the values of all parts in one column.
        // snprintf cuts a label that does not fit the buffer.
        std::snprintf(name, sizeof name, "  %-18s", label.c_str());
        Results() << name << text << "\n";
    }
}

}  // namespace

int RunInfo(const Global& global)
{
    // Read here only for the text of the board file, which is listed below. A board file that
    // cannot be read ends the command before the engine is started.
    EngineConfig config;
    if (std::string error = ReadBoard(global, &config); !error.empty())
        return Fail(error);
    const std::string boardText = config.boardText;
    Engine engine;
    // A value other than 0 is the exit code of a start that failed, and it is passed on as it is.
    if (int failed = StartEngine(global, engine))
        return failed;
    host::Adapter& adapter = engine.Adapter();

    json document = json::object();
    Show(global, &document, "driver", "driver",
         {{"module", global.driver}, {"format", ModuleKind(global.driver)}});

    const std::string boardName =
        global.boardFile.empty() ? "install/vexcap.inf (built in)" : global.boardFile;
    // The values do not go through Show, which would replace underscores in their names with
    // spaces. In JSON they form a list of name and value pairs, which keeps the file's order and
    // any name that occurs twice.
    if (global.json) {
        json values = json::array();
        for (const board::InfValue& value : board::ParseInfAddReg(boardText).values)
            values.push_back({{"name", NameOf(value.name)}, {"value", ValueOf(value)}});
        document["board"] = {{"file", boardName}, {"values", values}};
    } else {
        Results() << "board " << boardName << "\n";
        for (const board::InfValue& value : board::ParseInfAddReg(boardText).values)
            Results() << "  " << NameOf(value.name) << " = " << ValueText(value) << "\n";
    }

    // One byte holds both numbers shown below: an identity of 0x52 would be part 5, revision 2.
    // Text mode shows the raw values in hexadecimal, JSON as numbers.
    const unsigned identity = engine.Board().Chip().Register(kIdentityRegister);
    const unsigned address = engine.Board().Chip().BusAddress();
    Show(global, &document, "decoder", "decoder",
         {{"address", global.json ? json(address) : json(Hex2(address))},
          {"identity", global.json ? json(identity) : json(Hex2(identity))},
          {"part", identity >> 4},
          {"revision", identity & 0xF}});

    // The result of FindProperty is used without a test, so the names written here must stay in
    // step with the property table.
    const PropertyResult route = GetProperty(adapter, *FindProperty("crossbar.route"));
    json inputs = json::array();
    for (int input = 0; input < kBoardInputs; input++) {
        // The name is built from the input's number, so the property table needs a
        // "crossbar.pininfo.in" entry for each number below kBoardInputs.
        const PropertyResult pin = GetProperty(
            adapter, *FindProperty("crossbar.pininfo.in" + std::to_string(input)));
        // A property that returned no fields shows as "?", so one pin that cannot be read does not
        // hide the others.
        inputs.push_back(std::to_string(input) + " " + InputName(input) + " (" +
                         (pin.fields.empty() ? "?" : pin.fields[0].named) + ")");
    }
    // Without an answer the route is null, which Text shows as "-". Otherwise JSON gets the number
    // and the text form the name.
    const json routed = route.fields.empty() ? json(nullptr)
                        : global.json        ? json(route.fields[0].value)
                                             : json(route.fields[0].named);
    Show(global, &document, "crossbar", "crossbar", {{"inputs", inputs}, {"route", routed}});

    for (const host::RegisteredFilter& filter : adapter.Filters()) {
        json pins = json::array();
        // The pin's position in the registration is its number, so the index is printed with it.
        // The category is optional and is added only when the pin has one.
        for (size_t i = 0; i < filter.pins.size(); i++) {
            const host::FilterPin& pin = filter.pins[i];
            pins.push_back(std::to_string(i) + (pin.output ? " out" : " in") + " medium " +
                           MediumText(pin.medium) +
                           (pin.category ? " " + GuidName(*pin.category) : std::string()));
        }
        Show(global, &document, "filters", "filter " + GuidName(filter.category),
             {{"filter", GuidName(filter.category)}, {"pins", pins}}, Part::OfList);
    }

    const Catalogue catalogue = ReadCatalogue(adapter);
    for (const CatalogueStream& stream : catalogue.streams) {
        const HW_STREAM_INFORMATION& info = stream.info;
        json mediums = json::array();
        for (ULONG i = 0; i < info.MediumsCount; i++)
            mediums.push_back(MediumText(info.Mediums[i]));
        // A stream without a name GUID shows "-" for its pin; the pointer must be tested before it
        // is followed.
        json entry = {{"stream", stream.number},
                      {"pin", info.Name != nullptr ? GuidName(*info.Name) : std::string("-")},
                      {"direction", Direction(info.DataFlow)},
                      {"instances", info.NumberOfPossibleInstances},
                      {"mediums", mediums},
                      {"property_sets",
                       SetNames(info.StreamPropertiesArray, info.NumStreamPropArrayEntries)},
                      {"event_sets",
                       EventSetNames(info.StreamEventsArray, info.NumStreamEventArrayEntries)}};
        if (!stream.ranges.empty())
            if (const auto head = RangeRecord<KSDATARANGE>(stream.ranges[0]))
                entry["format"] = GuidName(head->SubFormat);
        // What its range spans; `formats` shows all of it.
        const json range = RangeDetails(stream, std::nullopt, global.json);
        // Only these three are copied, and only if the range has them: an analog range, for
        // example, has no "output". The list order is also the order in which they are shown.
        for (const char* key : {"output", "frames_a_second", "sample_size"})
            if (range.contains(key))
                entry[key] = range[key];
        Show(global, &document, "streams", "stream " + std::to_string(stream.number), entry,
             Part::OfList);
    }

    json sets = json::array();
    for (ULONG i = 0; i < catalogue.header.NumDevPropArrayEntries; i++) {
        const KSPROPERTY_SET& set = catalogue.header.DevicePropertiesArray[i];
        // Stays empty unless verbose output was asked for. Then the ids follow the count, the
        // first after a colon and the others after a space; an id without a known name is shown as
        // "id" and its number.
        std::string items;
        if (global.verbose)
            for (ULONG k = 0; k < set.PropertiesCount; k++) {
                const ULONG id = set.PropertyItem[k].PropertyId;
                const std::string name = PropertyName(*set.Set, id);
                items += std::string(k ? " " : ": ") +
                         (name.empty() ? "id " + std::to_string(id) : name);
            }
        sets.push_back(GuidName(*set.Set) + " (" + std::to_string(set.PropertiesCount) +
                       " properties)" + items);
    }
    Show(global, &document, "adapter", "adapter", {{"property_sets", sets}});
    // The one place where JSON is written, so that the output is a single document on one line.
    if (global.json)
        Results() << document.dump() << "\n";
    return 0;
}

int RunFormats(const Global& global)
{
    Engine engine;
    if (int failed = StartEngine(global, engine))
        return failed;
    const Catalogue catalogue = ReadCatalogue(engine.Adapter());
    // Worked out once from the whole catalogue and handed on for stream 0 alone below.
    const std::optional<CaptureCoverage> coverage = CoverageOf(catalogue);
    // The list is created in advance, so a catalogue without streams still gives an empty list and
    // not a missing key.
    json document = {{"streams", json::array()}};
    for (const CatalogueStream& stream : catalogue.streams) {
        json details = {{"stream", stream.number},
                        {"pin", stream.info.Name != nullptr ? GuidName(*stream.info.Name)
                                                            : std::string("-")}};
        // update merges the range's details into the entry after its number and pin, which
        // therefore stay in front.
        details.update(
            RangeDetails(stream, stream.number == 0 ? coverage : std::nullopt, global.json));
        Show(global, &document, "streams", "stream " + std::to_string(stream.number), details,
             Part::OfList);
    }
    if (global.json)
        Results() << document.dump() << "\n";
    return 0;
}

int RunControls(const Global& global)
{
    Engine engine;
    if (int failed = StartEngine(global, engine))
        return failed;
    host::Adapter& adapter = engine.Adapter();
    // The driver states no range for these; their caps say what they take.
    const PropertyResult caps = GetProperty(adapter, *FindProperty("crossbar.caps"));
    // Both caps are read once before the loop, since they answer for every control of the same
    // type.
    const PropertyResult decoder = GetProperty(adapter, *FindProperty("decoder.caps"));
    json document = {{"controls", json::array()}};
    for (const PropertyInfo& property : Properties()) {
        // Properties that can only be read are no controls and are left to the other commands.
        if (!property.settable)
            continue;
        const ValuesRecord record = ReadValuesRecord(adapter, property);
        const PropertyResult now = GetProperty(adapter, property);
        // The members are kept in the order they are added, and the text form below prints them in
        // that order.
        json line = {{"control", property.name},
                     {"name", ShortName(property)},
                     {"type", TypeName(property.type)}};
        // A limit that the driver does not state becomes null, shown as "-", so each control has
        // the same four keys whether or not it has a range.
        const auto put = [&](const char* key, const std::optional<long long>& value) {
            line[key] = value ? json(*value) : json(nullptr);
        };
        put("min", record.minimum);
        put("max", record.maximum);
        put("step", record.step);
        put("default", record.defaultValue);
        // What it takes when the driver states no range: a range of
        // numbers, or names, and which caps say so.
        if (!record.minimum && property.type == ValueType::Input && caps.Ok())
            line["takes"] = global.json ? json{{"min", 0},
                                               {"max", caps.fields[0].value - 1},
                                               {"from", "crossbar.caps"}}
                                        : json("0 to " + std::to_string(caps.fields[0].value - 1) +
                                               " (crossbar.caps inputs)");
        // Applies only when the driver stated no minimum and the decoder's caps could be read. The
        // names come from the caps' first field, split at '|' for JSON.
        if (!record.minimum && property.type == ValueType::Standard && decoder.Ok())
            line["takes"] = global.json ? json{{"names", Words(decoder.fields[0].named, '|')},
                                               {"from", "decoder.caps"}}
                                        : json(decoder.fields[0].named + " (decoder.caps standards)");
        // A Bool needs no caps to ask: its two values follow from the type.
        if (!record.minimum && property.type == ValueType::Bool)
            line["takes"] = global.json ? json{{"min", 0}, {"max", 1}} : json("0 or 1");
        // The current value, under the driver's own field names. JSON prefers the number, the text
        // form the name if the field has one. A read that returned no fields adds nothing here.
        for (const PropertyField& field : now.fields)
            if (field.key != "output")
                line[field.key] = global.json || field.named.empty() ? json(field.value)
                                                                     : json(field.named);
        // The status of reading the current value is shown with the control, so a failed read
        // neither ends the list nor changes the exit code.
        line["status"] = StatusName(now.status);
        if (global.json) {
            document["controls"].push_back(line);
            continue;
        }
        char head[64];
        // The name, the property and the type form fixed columns at the start of the line, which
        // is why the loop below leaves out these three keys.
        std::snprintf(head, sizeof head, "%-14s %-22s %-8s", ShortName(property).c_str(),
                      property.name, TypeName(property.type));
        Results() << head;
        for (const auto& [key, value] : line.items()) {
            if (key == "control" || key == "name" || key == "type")
                continue;
            // Strings are taken out with get, because dump would put quotation marks around them.
            Results() << " " << key << "="
                      << (value.is_null()     ? std::string("-")
                          : value.is_string() ? value.get<std::string>()
                                              : value.dump());
            // A step the driver states wider than the range restricts
            // nothing: every value in the range is taken.
            if (key == "step" && record.step && record.minimum && record.maximum &&
                *record.step > *record.maximum - *record.minimum)
                Results() << " (as the driver states it: wider than the range, so any value "
                          << *record.minimum << ".." << *record.maximum << ")";
        }
        Results() << "\n";
    }
    if (global.json)
        Results() << document.dump() << "\n";
    return 0;
}

}  // namespace vexsim::tool
