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

constexpr uint8_t kIdentityRegister = 0x17;
constexpr LONGLONG kSecond = 10'000'000;  // 100 ns units

// "ELF module" or "PE image" from the file's first bytes.
std::string ModuleKind(const std::string& path)
{
    char magic[4] = {};
    std::ifstream(path, std::ios::binary).read(magic, sizeof magic);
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
        for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
            const unsigned unit = value.data[i] | value.data[i + 1] << 8;
            if (unit == 0)
                break;
            text += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        return text;
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        ULONG number = 0;
        std::memcpy(&number, value.data.data(), sizeof number);
        return std::to_string(number);
    }
    std::string bytes;
    char hex[4];
    for (uint8_t byte : value.data) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        bytes += (bytes.empty() ? "" : " ") + std::string(hex);
    }
    return bytes;
}

std::string NameOf(const std::u16string& name)
{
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

std::string Rate(LONGLONG interval)
{
    std::ostringstream text;
    text.precision(4);
    text << (interval > 0 ? static_cast<double>(kSecond) / static_cast<double>(interval) : 0.0);
    return text.str();
}

std::string SizeText(const SIZE& size)
{
    return std::to_string(size.cx) + "x" + std::to_string(size.cy);
}

std::vector<std::string> SetNames(const KSPROPERTY_SET* sets, ULONG count)
{
    std::vector<std::string> names;
    for (ULONG i = 0; i < count; i++)
        names.push_back(GuidName(*sets[i].Set));
    return names;
}

std::vector<std::string> EventSetNames(const KSEVENT_SET* sets, ULONG count)
{
    std::vector<std::string> names;
    for (ULONG i = 0; i < count; i++)
        names.push_back(GuidName(*sets[i].Set));
    return names;
}

std::string MediumText(const KSPIN_MEDIUM& medium)
{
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
    return {{"standards", StandardNames(caps.VideoStandard)},
            {"input", SizeText(caps.InputSize)},
            {"cropping", SizeText(caps.MinCroppingSize) + " to " + SizeText(caps.MaxCroppingSize)},
            {"crop_steps", std::to_string(caps.CropGranularityX) + "x" +
                               std::to_string(caps.CropGranularityY)},
            {"crop_alignment",
             std::to_string(caps.CropAlignX) + "x" + std::to_string(caps.CropAlignY)},
            {"output", SizeText(caps.MinOutputSize) + " to " + SizeText(caps.MaxOutputSize)},
            {"output_steps", std::to_string(caps.OutputGranularityX) + "x" +
                                 std::to_string(caps.OutputGranularityY)},
            {"stretch_taps",
             std::to_string(caps.StretchTapsX) + "x" + std::to_string(caps.StretchTapsY)},
            {"shrink_taps",
             std::to_string(caps.ShrinkTapsX) + "x" + std::to_string(caps.ShrinkTapsY)},
            {"frame_interval", std::to_string(caps.MinFrameInterval) + " to " +
                                   std::to_string(caps.MaxFrameInterval)},
            {"frames_a_second",
             Rate(caps.MaxFrameInterval) + " to " + Rate(caps.MinFrameInterval)},
            {"bits_a_second", std::to_string(caps.MinBitsPerSecond) + " to " +
                                  std::to_string(caps.MaxBitsPerSecond)}};
}

// What `capture --size` takes: every width and height in the coverage.
std::string CaptureSizes(const CaptureCoverage& coverage)
{
    return std::to_string(coverage.minWidth) + "x" + std::to_string(coverage.minHeight) + " to " +
           std::to_string(coverage.maxWidth) + "x" + std::to_string(coverage.maxHeight) +
           " in steps of 1x1 (the scaler takes any width; above " + std::to_string(kFieldLines) +
           " lines a frame is two fields woven)";
}

// What `capture --fps` takes: the field rate over a whole number of fields.
std::string CaptureRates()
{
    const auto fps = [](unsigned fields) {
        std::ostringstream text;
        text.precision(4);
        text << RateOfFields(fields).PerSecond();
        return text.str();
    };
    std::string rates;
    for (unsigned fields = kFewestFields; fields <= 6; fields++)
        rates += fps(fields) + ", ";
    return "59.94/N for N = " + std::to_string(kFewestFields) + " to " +
           std::to_string(kMostFields) + " fields a frame: " + rates + "..., " +
           fps(kMostFields) + " (above " + std::to_string(kFieldLines) + " lines N even)";
}

// Everything a stream's first range states, field by field.
json RangeDetails(const CatalogueStream& stream, const std::optional<CaptureCoverage>& coverage)
{
    json details = json::object();
    if (stream.ranges.empty())
        return details;
    const std::vector<uint8_t>& bytes = stream.ranges[0];
    const auto head = RangeRecord<KSDATARANGE>(bytes);
    if (!head)
        return details;
    details = RangeHead(*head);
    if (std::memcmp(&head->Specifier, &KSDATAFORMAT_SPECIFIER_VIDEOINFO, sizeof(GUID)) == 0) {
        if (const auto video = RangeRecord<KS_DATARANGE_VIDEO>(bytes)) {
            details.update(ConfigCaps(video->ConfigCaps));
            const KS_BITMAPINFOHEADER& bitmap = video->VideoInfoHeader.bmiHeader;
            details["default"] = std::to_string(bitmap.biWidth) + "x" +
                                 std::to_string(bitmap.biHeight) + ", " +
                                 std::to_string(bitmap.biBitCount) + " bits, " +
                                 std::to_string(bitmap.biSizeImage) + " bytes, interval " +
                                 std::to_string(video->VideoInfoHeader.AvgTimePerFrame) + " (" +
                                 Rate(video->VideoInfoHeader.AvgTimePerFrame) +
                                 " frames a second)";
            if (coverage) {
                details["vexsim_takes"] = coverage->Text();
                details["vexsim_sizes"] = CaptureSizes(*coverage);
                details["vexsim_rates"] = CaptureRates();
            }
        }
    } else if (std::memcmp(&head->Specifier, &KSDATAFORMAT_SPECIFIER_VBI, sizeof(GUID)) == 0) {
        if (const auto vbi = RangeRecord<KS_DATARANGE_VIDEO_VBI>(bytes)) {
            details.update(ConfigCaps(vbi->ConfigCaps));
            const KS_VBIINFOHEADER& info = vbi->VBIInfoHeader;
            details["vbi"] = "lines " + std::to_string(info.StartLine) + " to " +
                             std::to_string(info.EndLine) + ", " +
                             std::to_string(info.SamplesPerLine) + " samples a line at " +
                             std::to_string(info.SamplingFrequency) + " Hz, stride " +
                             std::to_string(info.StrideInBytes) + ", " +
                             std::to_string(info.BufferSize) + " bytes, line start " +
                             std::to_string(info.MinLineStartTime) + " to " +
                             std::to_string(info.MaxLineStartTime) + " (" +
                             std::to_string(info.ActualLineStartTime) + "), end " +
                             std::to_string(info.ActualLineEndTime);
        }
    } else if (std::memcmp(&head->Specifier, &KSDATAFORMAT_SPECIFIER_ANALOGVIDEO,
                           sizeof(GUID)) == 0) {
        if (const auto analog = RangeRecord<KS_DATARANGE_ANALOGVIDEO>(bytes)) {
            const KS_ANALOGVIDEOINFO& info = analog->AnalogVideoInfo;
            details["active"] =
                std::to_string(info.dwActiveWidth) + "x" + std::to_string(info.dwActiveHeight);
            details["frame_interval"] = std::to_string(info.AvgTimePerFrame);
        }
    }
    return details;
}

// Prints a JSON object as one line, or as "key  value" lines under a title.
void Show(const Global& global, const std::string& title, const json& object)
{
    if (global.json) {
        Results() << object.dump() << "\n";
        return;
    }
    Results() << title << "\n";
    for (const auto& [key, value] : object.items()) {
        if (key == "stream" || key == "filter")
            continue;
        std::string text;
        if (value.is_string())
            text = value.get<std::string>();
        else if (value.is_array()) {
            for (const auto& item : value)
                text += (text.empty() ? "" : ", ") +
                        (item.is_string() ? item.get<std::string>() : item.dump());
            if (text.empty())
                text = "none";
        } else
            text = value.dump();
        std::string label = key;
        std::replace(label.begin(), label.end(), '_', ' ');
        char name[24];
        std::snprintf(name, sizeof name, "  %-18s", label.c_str());
        Results() << name << text << "\n";
    }
}

}  // namespace

int RunInfo(const Global& global)
{
    EngineConfig config;
    if (std::string error = ReadBoard(global, &config); !error.empty())
        return Fail(error);
    const std::string boardText = config.boardText;
    Engine engine;
    if (int failed = StartEngine(global, engine))
        return failed;
    host::Adapter& adapter = engine.Adapter();

    Show(global, "driver", {{"module", global.driver}, {"format", ModuleKind(global.driver)}});

    json values = json::object();
    for (const board::InfValue& value : board::ParseInfAddReg(boardText).values)
        values[NameOf(value.name)] = ValueText(value);
    const std::string boardName =
        global.boardFile.empty() ? "install/vexcap.inf (built in)" : global.boardFile;
    if (global.json) {
        Results() << json{{"board", boardName}, {"values", values}}.dump() << "\n";
    } else {
        Results() << "board " << boardName << "\n";
        for (const auto& [name, value] : values.items())
            Results() << "  " << name << " = " << value.get<std::string>() << "\n";
    }

    const unsigned identity = engine.Board().Chip().Register(kIdentityRegister);
    Show(global, "decoder",
         {{"address", Hex2(engine.Board().Chip().BusAddress())},
          {"identity", Hex2(identity)},
          {"part", identity >> 4},
          {"revision", identity & 0xF}});

    const PropertyResult route = GetProperty(adapter, *FindProperty("crossbar.route"));
    json inputs = json::array();
    for (int input = 0; input < kBoardInputs; input++) {
        const PropertyResult pin = GetProperty(
            adapter, *FindProperty("crossbar.pininfo.in" + std::to_string(input)));
        inputs.push_back(std::to_string(input) + " " + InputName(input) + " (" +
                         (pin.fields.empty() ? "?" : pin.fields[0].named) + ")");
    }
    Show(global, "crossbar",
         {{"inputs", inputs},
          {"route", route.fields.empty() ? std::string("?") : route.fields[0].named}});

    for (const host::RegisteredFilter& filter : adapter.Filters()) {
        json pins = json::array();
        for (size_t i = 0; i < filter.pins.size(); i++) {
            const host::FilterPin& pin = filter.pins[i];
            pins.push_back(std::to_string(i) + (pin.output ? " out" : " in") + " medium " +
                           MediumText(pin.medium) +
                           (pin.category ? " " + GuidName(*pin.category) : std::string()));
        }
        Show(global, "filter " + GuidName(filter.category),
             {{"filter", GuidName(filter.category)}, {"pins", pins}});
    }

    const Catalogue catalogue = ReadCatalogue(adapter);
    for (const CatalogueStream& stream : catalogue.streams) {
        const HW_STREAM_INFORMATION& info = stream.info;
        json mediums = json::array();
        for (ULONG i = 0; i < info.MediumsCount; i++)
            mediums.push_back(MediumText(info.Mediums[i]));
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
        const json range = RangeDetails(stream, std::nullopt);
        for (const char* key : {"output", "frames_a_second", "sample_size"})
            if (range.contains(key))
                entry[key] = range[key];
        Show(global, "stream " + std::to_string(stream.number), entry);
    }

    json sets = json::array();
    for (ULONG i = 0; i < catalogue.header.NumDevPropArrayEntries; i++) {
        const KSPROPERTY_SET& set = catalogue.header.DevicePropertiesArray[i];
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
    Show(global, "adapter", {{"property_sets", sets}});
    return 0;
}

int RunFormats(const Global& global)
{
    Engine engine;
    if (int failed = StartEngine(global, engine))
        return failed;
    const Catalogue catalogue = ReadCatalogue(engine.Adapter());
    const std::optional<CaptureCoverage> coverage = CoverageOf(catalogue);
    for (const CatalogueStream& stream : catalogue.streams) {
        json details = {{"stream", stream.number},
                        {"pin", stream.info.Name != nullptr ? GuidName(*stream.info.Name)
                                                            : std::string("-")}};
        details.update(RangeDetails(stream, stream.number == 0 ? coverage : std::nullopt));
        Show(global, "stream " + std::to_string(stream.number), details);
    }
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
    const PropertyResult decoder = GetProperty(adapter, *FindProperty("decoder.caps"));
    for (const PropertyInfo& property : Properties()) {
        if (!property.settable)
            continue;
        const ValuesRecord record = ReadValuesRecord(adapter, property);
        const PropertyResult now = GetProperty(adapter, property);
        json line = {{"control", property.name},
                     {"name", ShortName(property)},
                     {"type", TypeName(property.type)}};
        const auto put = [&](const char* key, const std::optional<long long>& value) {
            line[key] = value ? json(*value) : json(nullptr);
        };
        put("min", record.minimum);
        put("max", record.maximum);
        put("step", record.step);
        put("default", record.defaultValue);
        if (!record.minimum && property.type == ValueType::Input && caps.Ok())
            line["takes"] = "0 to " + std::to_string(caps.fields[0].value - 1) +
                            " (crossbar.caps inputs)";
        if (!record.minimum && property.type == ValueType::Standard && decoder.Ok())
            line["takes"] = decoder.fields[0].named + " (decoder.caps standards)";
        if (!record.minimum && property.type == ValueType::Bool)
            line["takes"] = "0 or 1";
        for (const PropertyField& field : now.fields)
            if (field.key != "output")
                line[field.key] = global.json || field.named.empty() ? json(field.value)
                                                                     : json(field.named);
        line["status"] = StatusName(now.status);
        if (global.json) {
            Results() << line.dump() << "\n";
            continue;
        }
        char head[64];
        std::snprintf(head, sizeof head, "%-14s %-22s %-8s", ShortName(property).c_str(),
                      property.name, TypeName(property.type));
        Results() << head;
        for (const auto& [key, value] : line.items()) {
            if (key == "control" || key == "name" || key == "type")
                continue;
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
    return 0;
}

}  // namespace vexsim::tool
