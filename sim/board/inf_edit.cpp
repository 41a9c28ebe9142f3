/*
 * Edits an INF text by value name while leaving the untouched lines byte for byte as they were.
 * WithChange parses the text to learn which lines hold a value, but makes its changes on a
 * separate list of physical lines, joined again at the end. The line numbers of the parsed
 * document tie the two views together. InfWithValues runs it once per change, parsing afresh each
 * time, so the numbers fit the current text.
 */
#include "sim/board/inf_edit.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "sim/board/inf_install.h"

namespace vexsim::board {
namespace {

// The text's physical lines, each with its line end.
std::vector<std::string> PhysicalLines(std::string_view text)
{
    // Splits at the same '\n' as the INF reader, so a line's number minus one is its index here. A
    // last line without a line end stays without one.
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const size_t length = end == std::string_view::npos ? text.size() : end + 1;
        lines.emplace_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

// The name as the line spells it, when the line is a value of the driver
// key of that name.
std::optional<std::string> ValueNamed(const inf::Line& line, std::string_view name)
{
    std::vector<inf::Field> fields;
    if (inf::SplitFields(line.text, fields) || fields.size() < 3 ||
        !inf::EqualsIgnoringCase(fields[0].text, "HKR") || !fields[1].text.empty() ||
        !inf::EqualsIgnoringCase(fields[2].text, name))
        return std::nullopt;
    return fields[2].text;
}

// Doubles inner quotes, which SplitFields turns back into single ones: a"b is written as "a""b".
std::string Quoted(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

std::string ValueLine(std::string_view name, std::string_view value)
{
    // A name is quoted only if it holds a separator, comment sign, quote or blank. The flags field
    // is left empty, which makes the value a REG_SZ.
    const bool plainName = name.find_first_of(",;\" \t") == std::string_view::npos;
    return "HKR,," + (plainName ? std::string(name) : Quoted(name)) + ",," + Quoted(value);
}

// The installer's sections, each once.
std::vector<const inf::Section*> InstalledSections(const inf::Document& document)
{
    const inf::InstalledAddReg installed = inf::FindInstalledAddReg(document);
    if (!installed.errors.empty()) {
        std::ostringstream reason;
        reason << "the installer would not read the INF: " << installed.errors.front();
        throw std::invalid_argument(reason.str());
    }
    // Duplicates have to go: on a second visit WithChange would find its replacement already made
    // and mark that line as removed, losing the value.
    std::vector<const inf::Section*> sections;
    for (const inf::Section* section : installed.sections) {
        if (std::find(sections.begin(), sections.end(), section) == sections.end())
            sections.push_back(section);
    }
    return sections;
}

std::string WithChange(std::string_view text, const std::string& name,
                       const std::optional<std::string>& value)
{
    const inf::Document document = inf::ReadDocument(text);
    const std::vector<const inf::Section*> sections = InstalledSections(document);
    // A single CRLF anywhere in the text makes the new lines end in CRLF.
    const std::string lineEnd = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::vector<std::string> lines = PhysicalLines(text);
    std::vector<bool> removed(lines.size(), false);

    bool replaced = false;
    for (const inf::Section* section : sections) {
        for (const inf::Line& line : section->lines) {
            const std::optional<std::string> spelled = ValueNamed(line, name);
            if (!spelled)
                continue;
            const size_t first = line.number - 1;
            // A continued value covers several physical lines, and all of them are dropped. For
            // the first match the starting line is then brought back with the new content.
            std::fill_n(removed.begin() + first, line.physicalLines, true);
            if (value && !replaced) {
                lines[first] = ValueLine(*spelled, *value) + lineEnd;
                removed[first] = false;
                replaced = true;
            }
        }
    }
    if (value && !replaced) {
        if (sections.empty())
            throw std::invalid_argument("the INF has no AddReg section to add " + name + " to");
        const inf::Section& section = *sections.front();
        const size_t last = section.lines.empty() ? section.line - 1
                                                  : section.lines.back().number - 1 +
                                                        section.lines.back().physicalLines - 1;
        if (lines[last].back() != '\n')
            lines[last] += lineEnd;
        lines[last] += ValueLine(name, *value) + lineEnd;
    }

    std::string result;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!removed[i])
            result += lines[i];
    }
    return result;
}

}  // namespace

std::string InfWithValues(std::string_view infText, const InfValueChanges& changes)
{
    std::string text(infText);
    for (const auto& [name, value] : changes)
        text = WithChange(text, name, value);
    return text;
}

}  // namespace vexsim::board
