// The text layer of an INF file: sections of logical lines, fields and
// directives. A logical line has its comment (';' outside quotes) removed
// and its continuations (a '\' at the end of a line) joined; blank lines
// are dropped. Section names are looked up without regard to letter case,
// and sections of the same name read as one, in text order.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vexsim::board {

struct InfError {
    unsigned line = 0;  // 1-based; a continued line counts from its first line
    std::string reason;

    bool operator==(const InfError& other) const;
};
std::ostream& operator<<(std::ostream& out, const InfError& error);

namespace inf {

struct Line {
    unsigned number;         // of its first physical line
    unsigned physicalLines;  // 1, or more when continued
    std::string text;
};

struct Section {
    std::string name;
    unsigned line;  // of the header
    std::vector<Line> lines;
};

struct Document {
    std::vector<Section> sections;  // in text order
    std::vector<InfError> errors;   // malformed section headers
};

// Lines before the first section, and after a malformed header up to the
// next good one, belong to no section.
Document ReadDocument(std::string_view text);

// Every section of that name, in text order.
std::vector<const Section*> FindSections(const Document& document, std::string_view name);

struct Field {
    std::string text;
    bool quoted = false;
};

// Splits a line at the commas outside quotes; "" inside quotes is a quote.
// The reason on failure.
std::optional<std::string> SplitFields(std::string_view line, std::vector<Field>& fields);

// A "key = value, value..." line.
struct Directive {
    std::string key;
    std::vector<Field> values;
};
// The directive of a line, or the reason it is malformed; a line without
// '=' outside quotes has an empty key and its fields as values.
std::optional<std::string> ParseDirective(std::string_view line, Directive& directive);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix);

}  // namespace inf
}  // namespace vexsim::board
