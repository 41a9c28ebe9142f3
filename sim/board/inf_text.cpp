/*
 * Reads INF text in two layers. ReadDocument joins physical lines into logical ones through
 * LogicalLines and sorts them into sections, keeping the line numbers for messages and editing.
 * SplitFields and ParseDirective then take a single logical line apart when a caller needs it, so
 * quoting errors show up there and not while reading. Both return the reason for a failure, or
 * nothing on success.
 */
#include "sim/board/inf_text.h"

#include <cctype>

namespace vexsim::board {

bool InfError::operator==(const InfError& other) const
{
    return line == other.line && reason == other.reason;
}

std::ostream& operator<<(std::ostream& out, const InfError& error)
{
    return out << "line " << error.line << ": " << error.reason;
}

namespace inf {
namespace {

// The carriage return counts as blank, so that trimming also removes what CRLF leaves at the end
// of a line.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The line up to a ';' that is not inside quotes.
std::string_view WithoutComment(std::string_view line)
{
    // A doubled quote flips this twice and so leaves it unchanged. It starts afresh on each
    // physical line, and an unclosed quote hides a ';' up to the line's end.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ';' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

// Splits the text into lines without comments, joining a line that ends in
// '\' with the next; blank lines included.
std::vector<Line> LogicalLines(std::string_view text)
{
    std::vector<Line> lines;
    bool continuing = false;
    unsigned number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view physical = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;

        // The comment goes first, so a '\' before a comment still continues the line, while one
        // inside the comment doesn't.
        std::string_view content = Trim(WithoutComment(physical));
        const bool continues = !content.empty() && content.back() == '\\';
        if (continues)
            content.remove_suffix(1);
        if (continuing) {
            // Joined without a separator: "1,\" followed by an indented "02" gives "1,02". The
            // logical line keeps the number of its first physical line, and the count tells how
            // many it covers.
            lines.back().text += content;
            ++lines.back().physicalLines;
        } else {
            lines.push_back({number, 1, std::string(content)});
        }
        continuing = continues && !text.empty();
    }
    return lines;
}

}  // namespace

Document ReadDocument(std::string_view text)
{
    Document document;
    // Points into the sections vector, which may move its elements when it grows, so it is set
    // again after each new section. While it is null, lines are dropped: those before the first
    // header and those after a malformed one.
    Section* current = nullptr;
    for (Line& line : LogicalLines(text)) {
        if (line.text.empty())
            continue;
        if (line.text.front() != '[') {
            if (current != nullptr)
                current->lines.push_back(std::move(line));
            continue;
        }
        if (line.text.back() != ']') {
            document.errors.push_back({line.number, "section header without a closing ']'"});
            current = nullptr;
            continue;
        }
        // A lone "[" has already failed the test above, so the text has at least two characters
        // and the length can't wrap. "[]" gives a section with an empty name.
        const std::string_view name =
            Trim(std::string_view(line.text).substr(1, line.text.size() - 2));
        document.sections.push_back({std::string(name), line.number, {}});
        current = &document.sections.back();
    }
    return document;
}

std::vector<const Section*> FindSections(const Document& document, std::string_view name)
{
    std::vector<const Section*> found;
    for (const Section& section : document.sections) {
        if (EqualsIgnoringCase(section.name, name))
            found.push_back(&section);
    }
    return found;
}

// Appends to fields without clearing them, and on failure the fields read so far remain. An empty
// line gives one empty field, and a trailing comma adds another, so "a," yields "a" and "".
std::optional<std::string> SplitFields(std::string_view line, std::vector<Field>& fields)
{
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && IsBlank(line[i]))
            ++i;
        Field field;
        if (i < n && line[i] == '"') {
            field.quoted = true;
            bool closed = false;
            for (++i; i < n; ++i) {
                // Two quotes in a row stand for one and a single quote ends the field: "a""b" is
                // read as a"b. Commas and blanks inside are kept.
                if (line[i] != '"') {
                    field.text += line[i];
                } else if (i + 1 < n && line[i + 1] == '"') {
                    field.text += '"';
                    ++i;
                } else {
                    closed = true;
                    ++i;
                    break;
                }
            }
            if (!closed)
                return "unterminated quoted string";
            while (i < n && IsBlank(line[i]))
                ++i;
            if (i < n && line[i] != ',')
                return "text after the closing quote of a field";
        } else {
            const size_t start = i;
            // A quote is accepted only as the first character of a field, so ab"c" is refused.
            for (; i < n && line[i] != ','; ++i) {
                if (line[i] == '"')
                    return "quote inside an unquoted field";
            }
            field.text = std::string(Trim(line.substr(start, i - start)));
        }
        fields.push_back(std::move(field));
        if (i >= n)
            return std::nullopt;
        ++i;  // the comma
    }
}

std::optional<std::string> ParseDirective(std::string_view line, Directive& directive)
{
    // Cuts at the first '=' outside quotes; later ones belong to the values. Without one, the key
    // is left as the caller passed it and the whole line is split as values.
    bool quoted = false;
    size_t equals = std::string_view::npos;
    for (size_t i = 0; i < line.size() && equals == std::string_view::npos; ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == '=' && !quoted)
            equals = i;
    }
    std::string_view values = line;
    if (equals != std::string_view::npos) {
        directive.key = std::string(Trim(line.substr(0, equals)));
        values = line.substr(equals + 1);
    }
    return SplitFields(values, directive.values);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The casts matter, because tolower is undefined for negative char values, which UTF-8 bytes
    // can be.
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix)
{
    // The size test comes first, or the start position would wrap for a text shorter than the
    // suffix.
    return text.size() >= suffix.size() &&
           EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace inf
}  // namespace vexsim::board
