/*
 * Runs the props subcommand in two passes. The first turns the words of the command line into a
 * list of gets and sets, and returns a usage error at the first bad one. The second starts the
 * engine and carries the list out in order, printing each result as text or gathering it into one
 * JSON document. A property that fails does not stop those after it; it only makes the exit code
 * kFailed.
 */
#include "tools/props_command.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "client/properties.h"

namespace vexsim::tool {
namespace {

using json = nlohmann::ordered_json;

// One request. `property` is borrowed from the property table and must outlive the list; `value`
// counts only when `set` is true.
struct Item {
    const PropertyInfo* property = nullptr;
    bool set = false;
    long long value = 0;
};

// A line of text, or an entry of the JSON document's list.
void Print(const Global& global, const PropertyResult& result, json* document)
{
    if (global.json) {
        json entry = {{"property", result.name}, {"status", StatusName(result.status)}};
        // Fields sit beside "property" and "status" in the same object, so a field with either key
        // would overwrite it.
        for (const PropertyField& field : result.fields)
            entry[field.key] = field.value;
        (*document)["properties"].push_back(entry);
        return;
    }
    Results() << result.name << " " << StatusName(result.status);
    if (!result.fields.empty())
        Results() << " " << result.FieldsText();
    Results() << "\n";
}

}  // namespace

CLI::App* AddPropsCommand(CLI::App& app, std::vector<std::string>* items)
{
    // The parser fills `items` later, when the command line is parsed, so the vector must live
    // until then.
    CLI::App* command =
        app.add_subcommand("props", "get (NAME) or set (NAME=VALUE or NAME VALUE) adapter "
                                    "properties; a control by its set's name or its own "
                                    "(procamp.brightness or brightness)");
    command->add_option("items", *items, "properties; every one when none is given");
    return command;
}

int RunProps(const Global& global, const std::vector<std::string>& items)
{
    // Every item is checked before the driver is touched.
    std::vector<Item> parsed;
    if (items.empty())
        for (const PropertyInfo& property : Properties())
            parsed.push_back({&property, false, 0});
    for (size_t at = 0; at < items.size(); at++) {
        const std::string& text = items[at];
        // With no equals sign, find gives npos and substr takes the whole word as the name.
        const size_t equals = text.find('=');
        Item item;
        item.property = FindProperty(text.substr(0, equals));
        if (item.property == nullptr)
            return Usage("unknown property " + text.substr(0, equals) + " (the properties: " +
                         PropertyNames() + ")");
        item.set = equals != std::string::npos;
        std::string value = item.set ? text.substr(equals + 1) : std::string();
        // NAME VALUE as well as NAME=VALUE: a settable property followed by
        // a word that names no property.
        if (!item.set && item.property->settable && at + 1 < items.size() &&
            FindProperty(items[at + 1].substr(0, items[at + 1].find('='))) == nullptr) {
            item.set = true;
            // Stepping `at` uses up the value. "brightness 128 hue" sets brightness and then reads
            // hue, while "brightness hue" reads both, because hue names a property.
            value = items[++at];
        }
        if (item.set && !item.property->settable)
            return Usage(text.substr(0, equals) + " is read-only");
        if (item.set)
            if (std::string error = ParseValue(*item.property, value, &item.value); !error.empty())
                return Usage(error);
        parsed.push_back(item);
    }

    Engine engine;
    if (int failed = StartEngine(global, engine))
        return failed;
    int failures = 0;
    json document = {{"properties", json::array()}};
    for (const Item& item : parsed) {
        if (!item.set) {
            const PropertyResult result = GetProperty(engine.Adapter(), *item.property);
            Print(global, result, &document);
            failures += result.Ok() ? 0 : 1;
            continue;
        }
        const SetOutcome outcome = SetAndReadBack(engine.Adapter(), *item.property, item.value);
        Print(global, outcome.set, &document);
        // A set that went well prints one result; one with an error also prints what was read
        // back, yet counts as a single failure.
        if (!outcome.error.empty()) {
            Print(global, outcome.after, &document);
            Note(outcome.error);
            failures++;
        }
    }
    // Printed once, after the loop, so the output is a single JSON document even when some
    // properties failed.
    if (global.json)
        Results() << document.dump() << "\n";
    return failures == 0 ? 0 : kFailed;
}

}  // namespace vexsim::tool
