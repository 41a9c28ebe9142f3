// SCC and SRT files to caption tracks.
#include "sim/board/caption_files.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

namespace vexsim::board {
namespace {

// About 29.97 frames per second. A track holds one pair per frame, so this rate also turns seconds
// into indices of CaptionTrack::pairs.
constexpr double kFrameRate = 30000.0 / 1001.0;
constexpr size_t kRowCharacters = 32;
constexpr size_t kRows = 4;
// A timecode past this many frames (about a day) is not a caption's.
constexpr uint32_t kLastFrame = 2'600'000;

// The text is a view into the string given to Lines, which must outlive it; numbers count from 1
// for messages.
struct Line {
    int number = 0;
    std::string_view text;
};

// Splits at '\n' and drops a '\r' before it. Blank lines are kept so that numbers match the file,
// while a newline at the very end adds no extra line: "a\n\nb\n" gives three lines.
std::vector<Line> Lines(std::string_view text)
{
    std::vector<Line> lines;
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A UTF-8 byte order mark can stand only at the start of the text, where number is still
        // 0. Left in, it would spoil the comparison with the SCC header or the first cue number.
        if (number == 0 && line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3);
        lines.push_back({++number, line});
        start = end + 1;
    }
    return lines;
}

std::string_view Trim(std::string_view text)
{
    // std::isspace is undefined for negative values, which bytes of UTF-8 text can be as plain
    // char, hence the cast.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string At(int line, const std::string& what)
{
    return std::to_string(line) + ": " + what;
}

// Places `pairs` from `frame` on, or after what is already there; the
// frame where they begin.
uint32_t Place(CaptionTrack& track, uint32_t frame, const std::vector<CaptionPair>& pairs)
{
    // Fills the gap up to `frame` with default pairs. A track that already reaches past it is left
    // alone and the block goes on its end: with 100 pairs in place, a block meant for frame 90
    // begins at 100. Callers compare the result with the frame they asked for to see the delay.
    if (track.pairs.size() < frame)
        track.pairs.resize(frame);
    const auto begin = static_cast<uint32_t>(track.pairs.size());
    track.pairs.insert(track.pairs.end(), pairs.begin(), pairs.end());
    return begin;
}

// Takes exactly `count` decimal digits, without signs or spaces. On failure *value may already
// have been changed, so callers use it only after success.
bool Digits(std::string_view text, size_t count, unsigned* value)
{
    if (text.size() != count)
        return false;
    *value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        *value = *value * 10 + unsigned(c - '0');
    }
    return true;
}

// HH:MM:SS:FF or HH:MM:SS;FF (drop-frame: labels 0 and 1 of each minute
// but every tenth are skipped).
bool SccTimecode(std::string_view text, uint32_t* frame)
{
    unsigned h, m, s, f;
    if (text.size() != 11 || text[2] != ':' || text[5] != ':' ||
        (text[8] != ':' && text[8] != ';' && text[8] != '.') || !Digits(text.substr(0, 2), 2, &h) ||
        !Digits(text.substr(3, 2), 2, &m) || !Digits(text.substr(6, 2), 2, &s) ||
        !Digits(text.substr(9, 2), 2, &f) || m > 59 || s > 59 || f > 29)
        return false;
    // Counts labels at a nominal 30 per second; hours have no check of their own and are bounded
    // by kLastFrame below.
    uint64_t frames = ((uint64_t{h} * 60 + m) * 60 + s) * 30 + f;
    if (text[8] != ':') {
        // Two labels are missing for each minute passed, except every tenth. 00:01:00;02 counts
        // 1802 labels, less 2 for one minute, which is frame 1800, right after 00:00:59;29 at
        // 1799. A '.' before the frames means drop-frame as well.
        const uint64_t minutes = uint64_t{h} * 60 + m;
        if (m % 10 != 0 && s == 0 && f < 2)
            return false;
        frames -= 2 * (minutes - minutes / 10);
    }
    if (frames > kLastFrame)
        return false;
    *frame = static_cast<uint32_t>(frames);
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One character as the caption set has it: a byte of the basic set, a
// special character (0x11 0x30-0x3F), or nothing.
struct CaptionCharacter {
    // At most one of the two is nonzero. A nonzero `special` decides, and is sent as the second
    // byte of a control pair instead of as text.
    uint8_t basic = 0;
    uint8_t special = 0;
};

// The basic set's codes that differ from ASCII, and the special set.
struct Mapping {
    char32_t code;
    uint8_t basic;
    uint8_t special;
};
// The first ten go out as single bytes, the rest as second bytes after 0x11, in the order the
// decoder's kSpecialCharacters reads them. 0x39, a space there, has no entry.
constexpr Mapping kSetCodes[] = {
    {U'á', 0x2A, 0}, {U'é', 0x5C, 0}, {U'í', 0x5E, 0}, {U'ó', 0x5F, 0}, {U'ú', 0x60, 0},
    {U'ç', 0x7B, 0}, {U'÷', 0x7C, 0}, {U'Ñ', 0x7D, 0}, {U'ñ', 0x7E, 0}, {U'■', 0x7F, 0},
    {U'®', 0, 0x30}, {U'°', 0, 0x31}, {U'½', 0, 0x32}, {U'¿', 0, 0x33}, {U'™', 0, 0x34},
    {U'¢', 0, 0x35}, {U'£', 0, 0x36}, {U'♪', 0, 0x37}, {U'à', 0, 0x38}, {U'è', 0, 0x3A},
    {U'â', 0, 0x3B}, {U'ê', 0, 0x3C}, {U'î', 0, 0x3D}, {U'ô', 0, 0x3E}, {U'û', 0, 0x3F},
};

// Nearest forms of what the set lacks.
struct Nearest {
    char32_t code;
    const char* text;
};
// CaptionRow copies these replacements byte for byte without mapping them again, so they may use
// only characters whose code is the same in ASCII and in the caption set.
constexpr Nearest kNearest[] = {
    {U'_', "-"},   {U'{', "("},   {U'}', ")"},   {U'|', "!"},   {U'`', "'"},   {U'~', "-"},
    {U'‘', "'"},   {U'’', "'"},   {U'“', "\""},  {U'”', "\""},  {U'–', "-"},   {U'—', "-"},
    {U'…', "..."}, {U'«', "\""},  {U'»', "\""},  {U'\t', " "},
};

// Latin-1 letters 0xC0 to 0xFF without their accents (0 where none fits).
constexpr char kLatinBase[] = "AAAAAAACEEEEIIIIDNOOOOO\0OUUUUY\0saaaaaaaceeeeiiiidnooooo\0ouuuuy\0y";

// Reads one UTF-8 sequence at *at, which must be inside the text, and moves *at past it. The bytes
// C3 A9 give length 2, then 3 << 6 | 0x29 = 0xE9. A byte that starts no sequence, or a sequence
// cut off by the end of the text, counts as one byte with its own value, so the caller's loop
// moves on regardless.
char32_t NextCodePoint(std::string_view text, size_t* at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(*at);
    size_t length = first < 0x80 ? 1 : first >> 5 == 6 ? 2 : first >> 4 == 14 ? 3 : first >> 3 == 30 ? 4 : 1;
    if (*at + length > text.size())
        length = 1;
    char32_t code = length == 1 ? first : first & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
        code = (code << 6) | (byte(*at + i) & 0x3F);
    *at += length;
    return code;
}

// The reverse of NextCodePoint, used to quote a character in a warning: 0xE9 becomes C3 A9.
std::string Utf8(char32_t code)
{
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// A row of text as caption characters; what had to change, in warnings.
std::vector<CaptionCharacter> CaptionRow(std::string_view text, int line,
                                         std::vector<std::string>* warnings)
{
    std::vector<CaptionCharacter> row;
    for (size_t at = 0; at < text.size();) {
        const char32_t code = NextCodePoint(text, &at);
        bool done = false;
        for (const Mapping& mapping : kSetCodes) {
            if (mapping.code == code) {
                row.push_back({mapping.basic, mapping.special});
                done = true;
            }
        }
        if (done)
            continue;
        // The nine excluded ASCII codes stand for other characters in the caption set: sending '*'
        // (0x2A) would show á. Six of them have an entry in kNearest; '*', '\\' and '^' have none
        // and are dropped with a warning.
        if (code >= 0x20 && code < 0x7F && code != '*' && code != '\\' && code != '^' &&
            code != '_' && code != '`' && code != '{' && code != '|' && code != '}' &&
            code != '~') {
            row.push_back({static_cast<uint8_t>(code), 0});
            continue;
        }
        std::string nearest;
        for (const Nearest& entry : kNearest)
            if (entry.code == code)
                nearest = entry.text;
        // For example È (0xC8) takes index 8, an 'E'. Letters that the set has itself, such as é,
        // were matched above and keep their accents.
        if (nearest.empty() && code >= 0xC0 && code <= 0xFF && kLatinBase[code - 0xC0] != '\0')
            nearest = std::string(1, kLatinBase[code - 0xC0]);
        if (nearest.empty()) {
            warnings->push_back(At(line, "'" + Utf8(code) + "' is not in the caption set: dropped"));
            continue;
        }
        warnings->push_back(
            At(line, "'" + Utf8(code) + "' is not in the caption set: '" + nearest + "' instead"));
        // A replacement can be longer than what it replaces ("..." for one ellipsis), which is why
        // rows are wrapped after this conversion and not before.
        for (char c : nearest)
            row.push_back({static_cast<uint8_t>(c), 0});
    }
    return row;
}

// Words of a line into rows of at most 32 characters.
std::vector<std::vector<CaptionCharacter>> Wrap(const std::vector<CaptionCharacter>& text)
{
    // Starts with one empty row so that rows.back() is valid throughout; it is removed at the end
    // if no word was put in.
    std::vector<std::vector<CaptionCharacter>> rows(1);
    std::vector<CaptionCharacter> word;
    const auto flushWord = [&] {
        if (word.empty())
            return;
        auto& row = rows.back();
        // A word after another also needs the space between them. With 27 characters in the row, a
        // word of 4 just fits in 32; with 28 it starts a new row.
        const size_t need = word.size() + (row.empty() ? 0 : 1);
        if (row.size() + need > kRowCharacters && !row.empty())
            rows.emplace_back();
        // emplace_back can move the rows and leave `row` dangling, so from here on the code goes
        // through rows.back().
        for (const CaptionCharacter& c : word) {
            // A word longer than a row is cut: 40 letters that start a row make one of 32 and one
            // of 8.
            if (rows.back().size() == kRowCharacters)
                rows.emplace_back();
            if (!rows.back().empty() && &c == &word.front())
                rows.back().push_back({' ', 0});
            rows.back().push_back(c);
        }
        word.clear();
    };
    for (const CaptionCharacter& c : text) {
        // Since flushWord ignores an empty word, a run of spaces counts as one, and spaces at
        // either end vanish.
        if (c.special == 0 && c.basic == ' ')
            flushWord();
        else
            word.push_back(c);
    }
    flushWord();
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

// Markup (<i>, </font>, {\an8}) out of a cue's line.
std::string WithoutTags(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A brace opens a tag only when a backslash follows, so "{note}" stays as text. An opening
        // character whose closing one is missing from the line is kept too, as in "a < b".
        const char close = text[i] == '<' ? '>' : text[i] == '{' && i + 1 < text.size() && text[i + 1] == '\\' ? '}' : 0;
        if (close) {
            const size_t end = text.find(close, i);
            if (end != std::string_view::npos) {
                i = end;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Control codes go out in two copies, of which Cc1Decoder acts on the first and drops the second.
// Two equal special characters in a row make four copies and still decode as two.
void Twice(std::vector<CaptionPair>& pairs, CaptionPair code)
{
    pairs.push_back(code);
    pairs.push_back(code);
}

// The pairs that load a pop-on caption up to, not including, its
// end-of-caption code.
std::vector<CaptionPair> Loading(const std::vector<std::vector<CaptionCharacter>>& rows)
{
    std::vector<CaptionPair> pairs;
    Twice(pairs, {kControlChannel1, kResumeCaptionLoading});
    Twice(pairs, {kControlChannel1, kEraseNonDisplayedMemory});
    // Puts the last row on row 15 whatever their number: two rows go to 14 and 15, four to 12
    // through 15.
    int row = 16 - static_cast<int>(rows.size());
    for (const auto& characters : rows) {
        Twice(pairs, RowAddress(row++));
        // Text travels two characters to a pair, so an odd one waits here for its partner; 0 means
        // none is waiting. A special character fills a pair of its own, and the waiting one must
        // go out before it to keep the order: "a♪b" becomes {a, 0}, the note's code twice, then
        // {b, 0}.
        uint8_t held = 0;
        for (const CaptionCharacter& c : characters) {
            if (c.special != 0) {
                if (held != 0)
                    pairs.push_back({held, 0});
                held = 0;
                Twice(pairs, {0x11, c.special});
            } else if (held != 0) {
                pairs.push_back({held, c.basic});
                held = 0;
            } else {
                held = c.basic;
            }
        }
        // The next pair is another row's address or the end of the caption, so a last odd
        // character cannot wait any longer.
        if (held != 0)
            pairs.push_back({held, 0});
    }
    return pairs;
}

// HH:MM:SS,mmm (or .mmm) in seconds.
bool SrtTime(std::string_view text, double* seconds)
{
    // Fields have fixed widths: "00:01:02,500" is 62.5 seconds, while "0:01:02,500" is refused.
    unsigned h, m, s, ms;
    if (text.size() != 12 || text[2] != ':' || text[5] != ':' || (text[8] != ',' && text[8] != '.') ||
        !Digits(text.substr(0, 2), 2, &h) || !Digits(text.substr(3, 2), 2, &m) ||
        !Digits(text.substr(6, 2), 2, &s) || !Digits(text.substr(9, 3), 3, &ms) || m > 59 || s > 59)
        return false;
    *seconds = ((h * 60.0 + m) * 60.0 + s) + ms / 1000.0;
    // Refusing times beyond kLastFrame also keeps the result of FrameAtSeconds within its 32 bits.
    return *seconds * kFrameRate <= kLastFrame;
}

}  // namespace

// Rounds to the nearest frame, with negative times taken as 0: 10 seconds is 299.7 frames, so
// frame 300.
uint32_t FrameAtSeconds(double seconds)
{
    return static_cast<uint32_t>(std::lround(std::max(0.0, seconds) * kFrameRate));
}

// Stops at the first malformed line and reports it in `error`. A block that overlaps the one
// before it is not an error: it is placed late, with a warning.
CaptionFile ParseScc(std::string_view text)
{
    CaptionFile file;
    const std::vector<Line> lines = Lines(text);
    if (lines.empty() || Trim(lines[0].text) != "Scenarist_SCC V1.0") {
        file.error = At(1, "not an SCC file (its first line is not Scenarist_SCC V1.0)");
        return file;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = Trim(lines[i].text);
        if (line.empty())
            continue;
        // Without a blank, split is npos: the whole line is then read as the timecode, and the
        // empty remainder ends in the error for missing pairs.
        const size_t split = line.find_first_of(" \t");
        uint32_t frame = 0;
        if (!SccTimecode(line.substr(0, split), &frame)) {
            file.error = At(lines[i].number, "bad timecode '" + std::string(line.substr(0, split)) +
                                                 "' (HH:MM:SS:FF or HH:MM:SS;FF)");
            return file;
        }
        std::vector<CaptionPair> pairs;
        std::istringstream words(std::string(split == std::string_view::npos ? "" : line.substr(split)));
        for (std::string word; words >> word;) {
            int digits[4];
            bool good = word.size() == 4;
            for (size_t k = 0; good && k < 4; ++k)
                good = (digits[k] = HexDigit(word[k])) >= 0;
            if (!good) {
                file.error = At(lines[i].number, "bad byte pair '" + word + "' (four hex digits)");
                return file;
            }
            // Bit 7 is the parity bit, removed here without being checked: "9420" becomes 0x14,
            // 0x20.
            pairs.push_back({static_cast<uint8_t>((digits[0] << 4 | digits[1]) & 0x7F),
                             static_cast<uint8_t>((digits[2] << 4 | digits[3]) & 0x7F)});
        }
        if (pairs.empty()) {
            file.error = At(lines[i].number, "a timecode without byte pairs");
            return file;
        }
        const uint32_t begin = Place(file.track, frame, pairs);
        if (begin > frame)
            file.warnings.push_back(At(lines[i].number, "follows the block before it: " +
                                                            std::to_string(begin - frame) +
                                                            " frames late"));
    }
    return file;
}

// Each cue with text becomes a block that loads its rows unseen, then the end-of-caption code that
// shows them. A caption's erase is held back until the next cue is known, because pairs can only
// be appended and the next block may need those frames.
CaptionFile ParseSrt(std::string_view text)
{
    CaptionFile file;
    const std::vector<Line> lines = Lines(text);
    uint32_t pendingErase = 0;
    bool erasePending = false;
    size_t i = 0;
    const auto blank = [&](size_t k) { return Trim(lines[k].text).empty(); };
    while (true) {
        while (i < lines.size() && blank(i))
            ++i;
        if (i >= lines.size())
            break;
        unsigned index = 0;
        const std::string_view number = Trim(lines[i].text);
        if (!Digits(number, number.size(), &index) || number.empty()) {
            file.error = At(lines[i].number, "expected a cue number, found '" + std::string(number) + "'");
            return file;
        }
        if (++i >= lines.size()) {
            file.error = At(lines[i - 1].number, "a cue without its times");
            return file;
        }
        const std::string_view times = Trim(lines[i].text);
        const size_t arrow = times.find(" --> ");
        double start = 0, end = 0;
        // Cutting the end time to 12 characters ignores whatever follows it on the line, such as
        // position settings. Equal start and end times pass.
        if (arrow == std::string_view::npos || !SrtTime(Trim(times.substr(0, arrow)), &start) ||
            !SrtTime(Trim(times.substr(arrow + 5)).substr(0, 12), &end) || end < start) {
            file.error = At(lines[i].number, "bad cue times '" + std::string(times) +
                                                 "' (HH:MM:SS,mmm --> HH:MM:SS,mmm, the end not before the start)");
            return file;
        }
        // Kept for the warnings about the cue as a whole, since i moves on past its text.
        const int cueLine = lines[i].number;
        std::vector<std::vector<CaptionCharacter>> rows;
        for (++i; i < lines.size() && !blank(i); ++i) {
            const std::string plain = WithoutTags(Trim(lines[i].text));
            for (auto& row : Wrap(CaptionRow(plain, lines[i].number, &file.warnings)))
                rows.push_back(std::move(row));
        }
        if (rows.size() > kRows) {
            file.warnings.push_back(At(cueLine, "more than four rows: the last " +
                                                    std::to_string(rows.size() - kRows) + " dropped"));
            rows.resize(kRows);
        }
        // A cue without text adds nothing to the track, and the erase of the caption before it
        // stays pending.
        if (rows.empty())
            continue;
        const std::vector<CaptionPair> load = Loading(rows);
        const uint32_t show = FrameAtSeconds(start);
        // Loading takes one frame per pair, so it starts that many frames before the caption is
        // due: 20 pairs for frame 300 start at 280. A cue too near the beginning starts at 0 and
        // shows late.
        const uint32_t wanted = show >= load.size() ? show - static_cast<uint32_t>(load.size()) : 0;
        // The caption shown before is erased at its end, unless this one
        // replaces it first.
        if (erasePending && pendingErase + 2 <= wanted)
            Place(file.track, pendingErase, {{kControlChannel1, kEraseDisplayedMemory},
                                              {kControlChannel1, kEraseDisplayedMemory}});
        std::vector<CaptionPair> block = load;
        Twice(block, {kControlChannel1, kEndOfCaption});
        const uint32_t begin = Place(file.track, wanted, block);
        // The first end-of-caption pair directly follows the load. If earlier pairs push the block
        // from 280 to 285, a load of 20 shows at 305, which is 5 frames late for 300.
        const uint32_t shown = begin + static_cast<uint32_t>(load.size());
        if (shown > show)
            file.warnings.push_back(At(cueLine, "cue " + std::to_string(index) + " shows " +
                                                    std::to_string(shown - show) +
                                                    " frames late (no room to load it before)"));
        // The doubled end-of-caption code fills the frames shown and shown + 1, so the erase
        // cannot come sooner, even when a late or very short cue has already reached its end time.
        pendingErase = std::max(FrameAtSeconds(end), shown + 2);
        erasePending = true;
    }
    // No later cue replaces the last caption, so its erase is written here.
    if (erasePending)
        Place(file.track, pendingErase, {{kControlChannel1, kEraseDisplayedMemory},
                                          {kControlChannel1, kEraseDisplayedMemory}});
    return file;
}

CaptionFile ReadCaptionFile(const std::string& path)
{
    CaptionFile file;
    std::string lower;
    // The lowered copy serves only to compare the extension; the file is opened under the path as
    // given.
    for (char c : path)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto endsWith = [&](const char* suffix) {
        const std::string s(suffix);
        return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    if (!endsWith(".scc") && !endsWith(".srt")) {
        file.error = path + ": a caption file is .scc or .srt";
        return file;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        file.error = "cannot read " + path;
        return file;
    }
    std::stringstream text;
    text << in.rdbuf();
    file = endsWith(".scc") ? ParseScc(text.str()) : ParseSrt(text.str());
    // Parser messages begin with a line number, so this gives "path:line: message".
    if (!file.error.empty())
        file.error = path + ":" + file.error;
    for (std::string& warning : file.warnings)
        warning = path + ":" + warning;
    return file;
}

}  // namespace vexsim::board
