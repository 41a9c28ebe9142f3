/*
 * Reads a script into checked actions and plays them against one engine. ParseScript splits the
 * lines and has Check judge the words, so a bad line is found before the engine starts. RunScript
 * hands the actions to a Runner, whose Do carries out one at a time on the engine and the table of
 * open streams. An action can fail and the script goes on; an error text returned by Do ends it.
 * Do leans on what was checked: load came first, so there is an engine, and the names in the words
 * can be looked up without a test.
 */
#include "tools/script.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "streams/stream_extension.h"
#include "client/properties.h"

namespace vexsim::tool {
namespace {

using nlohmann::json;

// Frame periods a read waits beyond its own: twice the driver's 200 ms
// retry of buffers DirectDraw did not take.
constexpr int kPatiencePeriods = 12;
// Real time a stopped stream's reads take to come back.
constexpr std::chrono::milliseconds kAnswerWithin{60000};

// Base 0 takes the prefix into account, so "0x2" is 2. Text with a tail, such as "10a", is refused
// because end does not reach the terminator; empty text does reach it and needs its own test.
// strtol clamps a number too large for a long, and the range test then refuses it as long as max
// is below LONG_MAX. *value is written on success only.
bool Number(const std::string& text, long min, long max, long* value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || parsed < min || parsed > max)
        return false;
    *value = parsed;
    return true;
}

// Splits at the first x, so "320x240" gives 320 and 240. Both sides must be 1 to 4096, and neither
// output is touched unless both are right; Open keeps its defaults by this.
bool Size(const std::string& text, int* width, int* height)
{
    const size_t x = text.find('x');
    long w = 0, h = 0;
    if (x == std::string::npos || !Number(text.substr(0, x), 1, 4096, &w) ||
        !Number(text.substr(x + 1), 1, 4096, &h))
        return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

const std::map<std::string, KSSTATE>& States()
{
    static const std::map<std::string, KSSTATE> states = {{"stop", KSSTATE_STOP},
                                                          {"acquire", KSSTATE_ACQUIRE},
                                                          {"pause", KSSTATE_PAUSE},
                                                          {"run", KSSTATE_RUN}};
    return states;
}

const std::map<std::string, DEVICE_POWER_STATE>& PowerStates()
{
    static const std::map<std::string, DEVICE_POWER_STATE> states = {{"D0", PowerDeviceD0},
                                                                     {"D1", PowerDeviceD1},
                                                                     {"D2", PowerDeviceD2},
                                                                     {"D3", PowerDeviceD3}};
    return states;
}


// Why the action's words are wrong; empty when they are right.
std::string Check(const std::vector<std::string>& w)
{
    // The words must not be empty; ParseScript skips lines without any before it calls here.
    const std::string& verb = w[0];
    const size_t args = w.size() - 1;
    long value = 0;
    // Besides testing word `at`, this leaves the stream number in `value`, which the open check
    // below reads again.
    const auto stream = [&](size_t at, std::initializer_list<long> allowed) {
        return args >= at && Number(w[at], 0, 4, &value) &&
               std::find(allowed.begin(), allowed.end(), value) != allowed.end();
    };
    if (verb == "load" || verb == "mode-change" || verb == "dos-box")
        return args == 0 ? "" : verb + " takes nothing";
    if (verb == "open") {
        if (args < 1 || args > 2 || !stream(1, {0, 1, 2, 3, 4}))
            return "open STREAM [WxH], STREAM 0 to 4";
        int width, height;
        // `value` still holds the stream number here. The size is parsed just to judge it; Open
        // parses it again when the action runs.
        if (args == 2 && (value != STREAM_CAPTURE || !Size(w[2], &width, &height)))
            return "a size WxH goes with stream 0 only";
        return {};
    }
    if (verb == "close")
        return args == 1 && stream(1, {0, 1, 2, 3, 4}) ? "" : "close STREAM, STREAM 0 to 4";
    if (verb == "state")
        return args == 2 && stream(1, {0, 1, 2, 3, 4}) && States().count(w[2])
                   ? ""
                   : "state STREAM stop|acquire|pause|run";
    if (verb == "read")
        return args == 2 && stream(1, {0, 2}) && Number(w[2], 1, 1000, &value)
                   ? ""
                   : "read STREAM K, STREAM 0 or 2, K 1 to 1000";
    if (verb == "surface")
        return args == 1 && stream(1, {1, 3}) ? "" : "surface STREAM, STREAM 1 or 3";
    if (verb == "wait")
        return args == 1 && Number(w[1], 1, 100000, &value) ? "" : "wait FIELDS, 1 to 100000";
    if (verb == "power")
        return args == 1 && PowerStates().count(w[1]) ? "" : "power D0|D1|D2|D3";
    if (verb == "get")
        return args == 1 && FindProperty(w[1]) ? "" : "get NAME, a property `props` lists";
    if (verb == "set") {
        const PropertyInfo* property = args == 2 ? FindProperty(w[1]) : nullptr;
        if (property == nullptr || !property->settable)
            return "set NAME VALUE, a settable property and its value";
        long long parsed = 0;
        // The parser's own error text is the reason, empty when the value fits the property's
        // type. The number is dropped, and Do parses the word again.
        return ParseValue(*property, w[2], &parsed);
    }
    return "unknown action " + verb;
}

// What the Runner keeps for a stream between actions. The stream is closed through the adapter,
// not by this struct. New reads join at the back of `reads` and finished ones leave at the front,
// so results print in the order the reads were sent.
struct OpenStream {
    host::Stream* stream = nullptr;
    ULONG frameBytes = 0;
    std::deque<host::Request> reads;
    KSSTATE state = KSSTATE_STOP;  // the last state the driver accepted
};

// Plays one script. The failure of an action travels in failed_, which Run clears before each
// action and Failed and Status set; the returned strings carry what ends the script.
class Runner {
public:
    Runner(bool json, std::ostream& out) : json_(json), out_(out) {}

    // An error from Do leaves the loop before the line is added to `failed`, so the action that
    // stopped the script is reported by the returned text alone. CloseAll runs on both ways out,
    // while the engine still exists; after a failed load the stream table is empty and it has
    // nothing to do.
    std::string Run(const std::vector<ScriptAction>& actions, const EngineConfig& config,
                    std::vector<unsigned>* failed)
    {
        std::string error;
        for (const ScriptAction& action : actions) {
            action_ = &action;
            failed_ = false;
            error = Do(action.words, config);
            if (!error.empty())
                break;
            if (failed_)
                failed->push_back(action.line);
        }
        CloseAll();
        return error;
    }

private:
    std::string Name() const
    {
        std::string name;
        for (const std::string& word : action_->words)
            name += (name.empty() ? "" : " ") + word;
        return name;
    }

    void Print(const std::string& text, json fields = json::object())
    {
        if (json_) {
            json line = {{"line", action_->line}, {"action", Name()}};
            line.update(fields);
            out_ << line.dump() << "\n";
        } else {
            out_ << action_->line << " " << Name() << ": " << text << "\n";
        }
    }

    // A result that says the action failed.
    void Failed(const std::string& text, json fields = json::object())
    {
        failed_ = true;
        Print(text, fields);
    }

    // Can run more than once in an action, as Drain calls it for a read that failed. A later
    // success does not clear failed_, so one bad status is enough to fail the action.
    void Status(NTSTATUS status)
    {
        if (status != STATUS_SUCCESS)
            failed_ = true;
        Print(StatusName(status), {{"status", StatusName(status)}});
    }

    // Returns text only when the script cannot go on. A refused request or a stream that is not
    // open is printed, marks the action failed and returns empty.
    std::string Do(const std::vector<std::string>& w, const EngineConfig& config)
    {
        const std::string& verb = w[0];
        if (verb == "load") {
            engine_ = std::make_unique<Engine>();
            if (std::string error = engine_->Start(config); !error.empty())
                return error;
            Print("loaded", {{"status", "loaded"}});
            return {};
        }
        // Base 0 reads the number as Check did. For verbs whose first word is a name the result
        // has no meaning and is not used.
        const ULONG number = w.size() > 1 ? std::strtoul(w[1].c_str(), nullptr, 0) : 0;
        if (verb == "open")
            return Open(number, w.size() > 2 ? w[2] : "320x240");
        if (verb == "mode-change" || verb == "dos-box") {
            if (verb == "mode-change")
                ddraw::FireDisplayModeChange();
            else
                ddraw::FireDosBox();
            if (std::string error = engine_->Settle(); !error.empty())
                return error;
            Print("announced", {{"status", "announced"}});
        } else if (verb == "wait") {
            const int fields = std::atoi(w[1].c_str());
            if (std::string error = engine_->Fields(fields); !error.empty())
                return error;
            Print(std::to_string(fields) + " fields", {{"fields", fields}});
        } else if (verb == "power") {
            Status(engine_->Adapter().ChangePowerState(PowerStates().at(w[1])).status);
        } else if (verb == "get" || verb == "set") {
            // Check has refused unknown names, so the pointer is not null. A new verb that takes a
            // property needs the same check.
            const PropertyInfo& property = *FindProperty(w[1]);
            PropertyResult result;
            std::string error;
            if (verb == "get") {
                result = GetProperty(engine_->Adapter(), property);
            } else {
                long long value = 0;
                // The returned error is ignored because Check parsed this same word without one.
                ParseValue(property, w[2], &value);
                const SetOutcome outcome = SetAndReadBack(engine_->Adapter(), property, value);
                result = outcome.set;
                error = outcome.error;
            }
            std::string text = StatusName(result.status);
            json fields = {{"status", StatusName(result.status)}};
            if (!result.fields.empty())
                text += " " + result.FieldsText();
            for (const PropertyField& field : result.fields)
                fields[field.key] = field.value;
            if (!error.empty()) {
                text += " (" + error + ")";
                fields["error"] = error;
            }
            // A set can fail with a good status: the error from the read-back is enough.
            if (!result.Ok() || !error.empty())
                Failed(text, fields);
            else
                Print(text, fields);
        } else {
            // find, not operator[], which would add an entry with a null stream for a number that
            // was not opened.
            auto found = streams_.find(number);
            if (found == streams_.end()) {
                Failed("stream " + w[1] + " is not open", {{"status", "not open"}});
                return {};
            }
            OpenStream& stream = found->second;
            if (verb == "state") {
                const NTSTATUS status = stream.stream->SetState(States().at(w[2])).status;
                if (status == STATUS_SUCCESS)
                    stream.state = States().at(w[2]);
                Status(status);
                // The status line is out before the engine settles, so reads that the state change
                // completes print after it. Drain has to follow Settle to see them.
                if (std::string error = engine_->Settle(); !error.empty())
                    return error;
                Drain(stream, number);
            } else if (verb == "surface") {
                const std::string error = engine_->NewSurface(*stream.stream);
                if (error.empty())
                    Print("handed over", {{"status", "handed over"}});
                else
                    Failed(error, {{"status", error}});
            } else if (verb == "read") {
                return Read(stream, number, std::atoi(w[2].c_str()));
            } else if (verb == "close") {
                Close(number);
            }
        }
        return {};
    }

    std::string Open(ULONG number, const std::string& size)
    {
        // A second open would overwrite the entry and lose the stream pointer that closing needs.
        if (streams_.count(number)) {
            Failed("already open", {{"status", "already open"}});
            return {};
        }
        int width = 320, height = 240;
        Size(size, &width, &height);
        Engine::OpenedStream opened;
        const std::string error = engine_->OpenStream(number, width, height, &opened);
        // Recorded even when an error came with the stream, so that a later close or CloseAll
        // still closes it.
        if (opened.stream != nullptr)
            streams_[number] = OpenStream{opened.stream, opened.frameBytes, {}};
        if (error.empty())
            Print("opened", {{"status", "opened"}});
        else
            Failed(error, {{"status", error}});
        return {};
    }

    // Prints the reads the driver has completed, oldest first.
    void Drain(OpenStream& stream, ULONG number)
    {
        // Stops at the first read not yet complete. One behind it that is complete waits its turn,
        // which keeps the output in the order sent.
        while (!stream.reads.empty() && stream.reads.front().IsCompleted()) {
            const host::Request& read = stream.reads.front();
            if (read.Result().status != STATUS_SUCCESS) {
                Status(read.Result().status);
            } else {
                const Frame frame = Engine::Completed(read, nullptr, number == STREAM_VBI);
                Print("picture " + std::to_string(frame.pictureNumber) + " drops " +
                          std::to_string(frame.dropCount) + " bytes " +
                          std::to_string(frame.bytes),
                      {{"picture", frame.pictureNumber},
                       {"drops", frame.dropCount},
                       {"bytes", frame.bytes}});
            }
            // `read` refers to the front element, so the pop must come after its last use.
            stream.reads.pop_front();
        }
    }

    // K more reads; the port runs a frame period at a time (two fields for
    // video, one for VBI) until every read is back or patience runs out.
    std::string Read(OpenStream& stream, ULONG number, int count)
    {
        // The new reads join any left from an earlier action, and the loop below waits for those
        // too, though its limit counts the new ones alone.
        for (int i = 0; i < count; i++) {
            host::DataParameters data;
            data.buffer.assign(stream.frameBytes, 0);
            stream.reads.push_back(stream.stream->SendDataAsync(SRB_READ_DATA, data));
        }
        if (std::string error = engine_->Settle(); !error.empty())
            return error;
        // Reads may be back before the port has run; they are printed first and the loop may then
        // have nothing to wait for.
        Drain(stream, number);
        const int fields = number == STREAM_VBI ? 1 : 2;
        int period = 0;
        // The limit is in frame periods: "read 0 5" runs at most 5 + 12 = 17 of them, 34 fields on
        // the capture stream; "read 2 5" runs at most 17 fields.
        for (; period < count + kPatiencePeriods && !stream.reads.empty(); period++) {
            if (std::string error = engine_->Fields(fields); !error.empty())
                return error;
            Drain(stream, number);
        }
        // The waiting reads stay in the queue. A later read, state or close on this stream can
        // still print them.
        if (!stream.reads.empty())
            Failed(std::to_string(stream.reads.size()) + " read(s) still waiting after " +
                       std::to_string(period) + " frame periods",
                   {{"waiting", stream.reads.size()}, {"periods", period}});
        return {};
    }

    // Closes a stream, stopping it first when reads are outstanding (the
    // stop gives them back).
    void Close(ULONG number)
    {
        // The caller has found the entry, so at() does not throw.
        OpenStream& stream = streams_.at(number);
        if (!stream.reads.empty()) {
            stream.stream->SetState(KSSTATE_STOP);
            // The reads must be back before Drain, which would otherwise stop at the first one
            // outstanding. The time limit applies to each read, not to the whole wait. A read
            // given back with a status other than success also marks the close as failed.
            for (const host::Request& read : stream.reads)
                read.Wait(kAnswerWithin);
            Drain(stream, number);
        }
        Status(engine_->Adapter().CloseStream(stream.stream).status);
        // The entry goes whatever status the close gave, so a later action finds the stream not
        // open and CloseAll passes it by. It comes last, since `stream` refers into the entry.
        streams_.erase(number);
    }

    // What the script left open, capture streams before the ports.
    void CloseAll()
    {
        // Prints nothing and ignores the statuses: no action is running any more that a result
        // could belong to.
        for (ULONG number : {STREAM_CAPTURE, STREAM_VBI, STREAM_ANALOGVIDEOINPUT,
                             STREAM_VIDEOPORT, STREAM_VPVBI}) {
            auto found = streams_.find(number);
            if (found == streams_.end())
                continue;
            host::Stream* stream = found->second.stream;
            stream->SetState(KSSTATE_STOP);
            for (const host::Request& read : found->second.reads)
                read.Wait(kAnswerWithin);
            engine_->Adapter().CloseStream(stream);
            streams_.erase(found);
        }
    }

    const bool json_;
    std::ostream& out_;
    const ScriptAction* action_ = nullptr;
    std::unique_ptr<Engine> engine_;
    // Declared after engine_ and so destroyed before it, which lets go of any requests still held
    // while the engine exists.
    std::map<ULONG, OpenStream> streams_;
    bool failed_ = false;  // the action now running failed
};

}  // namespace

// Gives no actions at all on the first bad line, so a script is never run in part because of a
// typing error. *error is left alone on success, and the caller must pass it in empty.
std::vector<ScriptAction> ParseScript(std::istream& in, const std::string& name,
                                      std::string* error)
{
    std::vector<ScriptAction> actions;
    std::string text;
    unsigned line = 0;
    while (std::getline(in, text)) {
        // Blank and comment lines count too, so the number matches the one an editor shows.
        line++;
        // Without a # this is npos and substr keeps the whole line. A # inside a word starts a
        // comment as well.
        const size_t comment = text.find('#');
        std::istringstream words(text.substr(0, comment));
        ScriptAction action;
        action.line = line;
        for (std::string word; words >> word;)
            action.words.push_back(word);
        if (action.words.empty())
            continue;
        std::string reason = Check(action.words);
        // True when exactly one side holds. "open 0" as the first action gives false != true and
        // is refused; a second load gives true != false and is refused; load as the first gives
        // true != true and passes.
        if (reason.empty() && (action.words[0] == "load") != actions.empty())
            reason = actions.empty() ? "the script begins with load" : "load comes once, first";
        if (!reason.empty()) {
            *error = name + ":" + std::to_string(line) + ": " + reason;
            return {};
        }
        actions.push_back(action);
    }
    if (actions.empty())
        *error = name + ": no action";
    return actions;
}

std::string RunScript(const std::vector<ScriptAction>& actions, const EngineConfig& config,
                      bool json, std::ostream& out, std::vector<unsigned>* failed)
{
    // The Runner is a temporary that lives to the end of this statement; the engine goes with it,
    // after Run has closed the streams.
    return Runner(json, out).Run(actions, config, failed);
}

}  // namespace vexsim::tool
