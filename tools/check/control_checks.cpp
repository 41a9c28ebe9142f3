/*
 * Checks controls by setting values and reading them back, first one control at a time, then from
 * several threads while a capture stream delivers frames. For the second kind, StartChanging runs
 * the setting threads and DeliverFrames steps fields on the calling thread; they share an atomic
 * count of unfinished threads, which tells the frame loop when it may stop. The picture numbers
 * gathered meanwhile show whether frames were lost. Values read at the start are put back at the
 * end.
 */
#include "tools/check/control_checks.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "tools/check/capture_run.h"
#include "tools/check/published.h"

namespace vexsim::check {
namespace {

// Client threads changing controls while frames flow, each going through
// every control's values this many times, and the frames they must see.
constexpr int kClientThreads = 3;
constexpr int kPasses = 8;
constexpr size_t kFramesWhileChanging = 8;

std::string Value(const std::optional<LONG>& value)
{
    return value ? std::to_string(*value) : std::string("nothing (the get failed)");
}

}  // namespace

void CheckRoundTrip(const Control& control, Findings& findings)
{
    // Empty when the get fails; the restore at the end is then skipped, as there is no value to
    // put back.
    const std::optional<LONG> before = control.get();
    for (LONG value : control.valid) {
        const NTSTATUS status = control.set(value);
        if (status != STATUS_SUCCESS) {
            findings.Fail(control.name + ": a set of " + std::to_string(value) + " answered " +
                          StatusName(status) + "; the value is within what it announces");
            // After a failed set there is no new value to compare, so the next one is tried.
            continue;
        }
        const std::optional<LONG> after = control.get();
        // An empty optional is unequal to any value, so a failed get is reported here as well.
        if (after != value)
            findings.Fail(control.name + ": set to " + std::to_string(value) + ", a get reads " +
                          Value(after));
    }
    if (before)
        control.set(*before);
}

void CheckRefusesOutside(const Control& control, Findings& findings)
{
    const std::optional<LONG> before = control.get();
    for (LONG value : control.invalid) {
        // Read again for each value, so a change made by an earlier set is not blamed on this one.
        const std::optional<LONG> previous = control.get();
        const NTSTATUS status = control.set(value);
        const std::optional<LONG> after = control.get();
        // Success alone is no failure: with 5 before, a set of 300 that succeeds passes if the get
        // still reads 5 and fails if it reads 255.
        if (NT_SUCCESS(status) && after != previous)
            findings.Fail(control.name + ": a set of " + std::to_string(value) +
                          ", outside what it announces, answered " + StatusName(status) +
                          " and the value went from " + Value(previous) + " to " + Value(after) +
                          "; the contract wants it refused or left as it was");
    }
    if (before)
        control.set(*before);
}

std::vector<Control> ChangeableControls(Session& session,
                                        const std::vector<AnnouncedProperty>& properties)
{
    std::vector<Control> controls;
    // With a single value each set would write the same thing again, so such controls are left
    // out.
    for (const Control& control : ControlsOf(session, properties))
        if (control.valid.size() >= 2)
            controls.push_back(control);
    return controls;
}

// The threads keep references to `controls` and both counters, so the caller must keep these alive
// and join every thread before they go.
std::vector<std::thread> StartChanging(const std::vector<Control>& controls,
                                       std::atomic<int>& failures, std::atomic<int>& running)
{
    std::vector<std::thread> threads;
    // Set to the full count before the first thread starts, so a reader cannot see zero while
    // threads are still being created.
    running = kClientThreads;
    for (int t = 0; t < kClientThreads; t++) {
        threads.emplace_back([&controls, &failures, &running, t] {
            // A pass sets each control once, so 3 threads of 8 passes make 24 sets of every
            // control.
            for (int pass = 0; pass < kPasses; pass++)
                for (const Control& control : controls) {
                    // Threads start at different values and wrap around: with 3 values, thread 1
                    // in pass 2 takes index (2 + 1) % 3 = 0. The list must not be empty.
                    const LONG value = control.valid[(pass + t) % control.valid.size()];
                    if (control.set(value) != STATUS_SUCCESS)
                        failures++;
                }
            running--;
        });
    }
    return threads;
}

namespace {

// Frames from a running capture stream until the threads are done and
// kFramesWhileChanging frames came: the frames' picture numbers.
std::string DeliverFrames(Session& session, host::Stream& stream, const std::vector<uint8_t>& format,
                          const std::atomic<int>& running,
                          std::vector<std::optional<int64_t>>* pictures)
{
    const DWORD kind = CaptureKind(format);
    // Oldest read first; one is sent for each taken off, so the number in flight stays the same.
    std::vector<host::Request> queued;
    for (size_t i = 0; i < kReadsInFlight; i++)
        queued.push_back(Read(stream, FrameBytes(format)));
    // Bounds the loop in fields, so a stream that stops giving frames cannot hold the check
    // forever.
    size_t fieldsLeft = 10000;
    while ((running > 0 || pictures->size() < kFramesWhileChanging) && fieldsLeft-- > 0) {
        // The field must find the queued buffers already with DirectDraw, or a frame could be
        // missed merely because the driver's thread was late.
        if (!WaitUntilHandedOver(kind, queued))
            return "the driver kept reads from DirectDraw while the controls changed";
        const uint64_t filled = BuffersFilled(kind);
        session.Field();
        // This field filled no buffer and the oldest read is still pending, so step another field
        // rather than wait for a completion that is not due.
        if (BuffersFilled(kind) == filled && !queued.front().IsCompleted())
            continue;
        // A buffer can be counted as filled before the driver's thread has completed its read,
        // hence the wait.
        if (!queued.front().Wait(kPatience))
            return "a filled buffer never came back as a completed read";
        // Copied before the erase, which would leave a reference to the front element dangling.
        const host::Request read = queued.front();
        queued.erase(queued.begin());
        queued.push_back(Read(stream, FrameBytes(format)));
        if (read.StreamHeader()->DataUsed == 0)
            return "a read came back empty while the controls changed";
        pictures->push_back(PictureNumberOf(read));
    }
    return running > 0 ? "the frames stopped while the controls changed" : std::string();
}

}  // namespace

void CheckControlsWhileStreaming(Session& session, OpenedStreams& streams,
                                 const std::vector<AnnouncedProperty>& properties,
                                 Findings& findings)
{
    std::string why;
    const std::vector<Control> controls = ChangeableControls(session, properties);
    const StreamEntry* capture = nullptr;
    // Takes the first capture stream of the catalogue; later ones are passed over.
    for (const StreamEntry& entry : session.GetCatalogue().streams)
        if (capture == nullptr && IsCaptureStream(entry))
            capture = &entry;
    if (controls.empty() || capture == nullptr) {
        findings.Note("no controls or no capture stream");
        return;
    }
    // A stream the caller already has open is used as it is; otherwise it is opened here.
    host::Stream* stream = streams.Find(capture->number);
    if (stream == nullptr && (stream = streams.Open(capture->number, &why)) == nullptr) {
        findings.Fail(why);
        return;
    }
    const std::vector<uint8_t> format = OwnFormat(session, capture->number, 0, &why);
    // `why` comes from the format when that is empty, else from the walk, which is not tried
    // without a format.
    if (format.empty() || !(why = streams.Walk(*stream, KSSTATE_RUN)).empty()) {
        findings.Fail(why);
        return;
    }
    // Read before the threads start, and kept in the order of `controls` so that the indexes match
    // at the restore.
    std::vector<std::optional<LONG>> before;
    for (const Control& control : controls)
        before.push_back(control.get());

    std::atomic<int> failures{0};
    std::atomic<int> running{0};
    std::vector<std::thread> threads = StartChanging(controls, failures, running);
    std::vector<std::optional<int64_t>> pictures;
    const std::string stopped = DeliverFrames(session, *stream, format, running, &pictures);
    // Joined even when the frames stopped early: the threads use locals of this function, and
    // `failures` is final only after they end.
    for (std::thread& thread : threads)
        thread.join();
    streams.Walk(*stream, KSSTATE_STOP);

    const std::string where = "stream " + std::to_string(capture->number);
    if (!stopped.empty())
        findings.Fail(where + ": " + stopped);
    if (failures > 0)
        findings.Fail(std::to_string(failures.load()) + " control sets failed while " + where +
                      " ran");
    // Neighbours are compared only when both carry a number: 7 then 8 passes, 7 then 9 is reported
    // as lost frames.
    for (size_t i = 1; i < pictures.size(); i++)
        if (pictures[i] && pictures[i - 1] && *pictures[i] != *pictures[i - 1] + 1)
            findings.Fail(where + ": picture " + std::to_string(*pictures[i]) + " after " +
                          std::to_string(*pictures[i - 1]) +
                          ": frames lost while controls changed");
    // Done after the join, so no thread can overwrite a restored value.
    for (size_t i = 0; i < controls.size(); i++)
        if (before[i])
            controls[i].set(*before[i]);
    findings.Note(std::to_string(controls.size()) + " controls, " +
                  std::to_string(pictures.size()) + " frames");
}

}  // namespace vexsim::check
