/*
 * Sets up simulated adapters, lets several threads work their streams, and checks at the end that
 * all work was finished and nothing was left behind. Threads reach a stream through its
 * StreamSlot, which keeps opening and closing apart from use. Asynchronous requests are entered in
 * the Ledger; Sweep takes out the completed ones, checks them and counts the results in the Tally,
 * which goes into the run's record. StartRigs comes before StartTime, and the client threads must
 * have ended before Finish, which stops time, tries the adapters once more, closes the streams,
 * sweeps and then unloads the driver.
 */
#include "tests/stress/stress_rig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "sim/board/inf_edit.h"
#include "sim/host/intersection.h"
#include "sim/host/properties.h"
#include "sim/kernel/clock.h"
#include "sim/kernel/pool.h"
#include "tests/support/records.h"
#include "tests/support/reliability_log.h"

namespace stresstest {

using namespace vexsim;

namespace {

// A bound for what must happen, not for how fast.
constexpr std::chrono::seconds kEventually{60};

// Fields per captured frame of the default capture format (two field
// periods per frame) and of VBI.
constexpr DWORD kCaptureFieldsPerFrame = 2;

// The installer INF's board with S-Video on input 0 (composite on input 1).
const vexsim::board::InfValueChanges kStressBoard = {{"MUX0", "svideo"}};

std::string Describe(const RequestResult& result, ULONG stream)
{
    std::ostringstream text;
    // The number base of a stream sticks until changed, so std::dec has to follow each hex field;
    // otherwise the stream number and the counts would print in hex.
    text << "command 0x" << std::hex << result.command << " of stream " << std::dec << stream
         << " (status 0x" << std::hex << static_cast<ULONG>(result.status) << std::dec
         << ", completions " << result.completionCount << ", cancels " << result.cancelCalls
         << ", time-outs " << result.timeoutCalls << ")";
    return text.str();
}

// The statuses a completed request of its kind may carry; a cancel that
// landed while the request was being handled may leave its mark.
bool AllowedStatus(Kind kind, const RequestResult& result)
{
    // STATUS_CANCELLED passes only when a cancel was called on this very request. A cancelled
    // request that ended with some other status is judged by its kind below.
    if (result.cancelCalls > 0 && result.status == STATUS_CANCELLED)
        return true;
    switch (kind) {
    case Kind::Read:
    case Kind::TunerWrite:
        return result.status == STATUS_SUCCESS;  // data requests are never failed
    case Kind::Control:
        switch (result.command) {
        case SRB_GET_STREAM_STATE:
            return result.status == STATUS_SUCCESS || result.status == STATUS_NO_DATA_DETECTED;
        case SRB_OPEN_DEVICE_INSTANCE:
            // The refusal is the expected answer here: a success would fail the check.
            return result.status == STATUS_NOT_IMPLEMENTED;
        default:
            return result.status == STATUS_SUCCESS;
        }
    }
    // Reached only by a value outside the enumerators, which then counts as not allowed.
    return false;
}

NTSTATUS SetBrightness(host::Adapter& adapter, LONG value)
{
    KSPROPERTY_VIDEOPROCAMP_S record{};
    record.Property.Set = PROPSETID_VIDCAP_VIDEOPROCAMP;
    record.Property.Id = KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS;
    record.Property.Flags = KSPROPERTY_TYPE_SET;
    record.Value = value;
    // The structure carries the property header and the value together, so the same bytes serve as
    // both the request and its data.
    const std::vector<uint8_t> bytes = vextest::BytesOf(record);
    return host::SendDeviceProperty(adapter, bytes, bytes).result.status;
}

}  // namespace

uint64_t StressSeed()
{
    // Base 0 lets the text be decimal, hex with 0x or octal with a leading 0: "0x10" gives 16.
    // Text that is no number gives seed 0.
    if (const char* text = std::getenv("VEX_STRESS_SEED"))
        return std::strtoull(text, nullptr, 0);
    std::random_device device;
    // A draw supplies 32 bits, so two are joined to fill the 64-bit seed.
    return (uint64_t(device()) << 32) | device();
}

std::chrono::milliseconds StressDuration()
{
    double seconds = kDefaultSeconds;
    // Text that is no number parses as 0 and is raised to the 0.1 s floor, as are negative values.
    // "0.25" gives 250 ms, "abc" gives 100 ms.
    if (const char* text = std::getenv("VEX_STRESS_SECONDS"))
        seconds = std::max(0.1, std::strtod(text, nullptr));
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

void Tally::Add(const std::string& name, long count)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A new name starts at zero, so adding 0 still creates an entry and the outcome shows up in
    // the record.
    counts_[name] += count;
}

long Tally::Get(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = counts_.find(name);
    return found == counts_.end() ? 0 : found->second;
}

std::map<std::string, long> Tally::All() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return counts_;
}

void Ledger::Add(const Request& request, Kind kind, ULONG stream)
{
    // Counted before the entry can be swept, so "reads completed" cannot run ahead of "reads
    // sent". The tally's lock is also taken outside the ledger's, so the two are not nested.
    if (kind == Kind::Read)
        tally_.Add("reads sent");
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(Entry{request, kind, stream});
}

Request Ledger::Pick(Random& random)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Without this test, size() - 1 would wrap round to the largest size_t. The caller has to cope
    // with the default-constructed Request.
    if (entries_.empty())
        return Request();
    // Returned by value, because another thread may add to or erase from entries_ once the lock is
    // released. The request picked may already have completed, since entries stay until the next
    // Sweep.
    return entries_[std::uniform_int_distribution<size_t>(0, entries_.size() - 1)(random)].request;
}

void Ledger::Sweep()
{
    std::vector<Entry> done;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Requests not yet completed move to the front in their old order, and the iterator
        // returned marks where the completed ones begin.
        auto completed = std::stable_partition(entries_.begin(), entries_.end(),
                                               [](const Entry& e) { return !e.request.IsCompleted(); });
        done.assign(completed, entries_.end());
        entries_.erase(completed, entries_.end());
    }
    // Checked after the lock is released, so that Add and Pick need not wait. As the entries were
    // taken out under the lock, two sweeps at once cannot retire the same request twice.
    for (const Entry& entry : done)
        Retire(entry);
}

// Lists whatever has not been swept, completed or not, so call Sweep first to see just the
// unfinished requests. InFlight counts the same entries.
std::vector<std::string> Ledger::StillInFlight()
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> left;
    for (const Entry& entry : entries_)
        left.push_back(Describe(entry.request.Result(), entry.stream));
    return left;
}

size_t Ledger::InFlight()
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

// What the client sees of a completed request: one completion, a status its
// kind allows, and for a read either no data or a whole buffer holding the
// very field its frame information names.
void Ledger::Retire(const Entry& entry)
{
    const RequestResult result = entry.request.Result();
    EXPECT_EQ(result.completionCount, 1u) << Describe(result, entry.stream);
    EXPECT_TRUE(AllowedStatus(entry.kind, result)) << Describe(result, entry.stream);
    if (result.completionCount == 1)
        tally_.Add("requests completed once");
    if (result.cancelCalls > 0)
        tally_.Add("cancelled requests completed");
    if (result.timeoutCalls > 0)
        tally_.Add("timed-out requests completed");
    switch (entry.kind) {
    case Kind::Read: {
        const KSSTREAM_HEADER& header = *entry.request.StreamHeader();
        tally_.Add("reads completed");
        // An empty read is a valid outcome, for instance after a cancel, and its buffer is not
        // looked at.
        if (header.DataUsed == 0) {
            tally_.Add("reads returned empty");
            break;
        }
        EXPECT_EQ(header.DataUsed, header.FrameExtent) << Describe(result, entry.stream);
        // The buffer's first four bytes are taken as the field number. A capture frame spans two
        // fields, so fields 14 and 15 both belong to picture 7; for VBI the field number must
        // equal the picture number as it stands.
        DWORD field = 0;
        std::memcpy(&field, header.Data, sizeof field);
        LONGLONG picture = 0;
        if (entry.stream == kCapture) {
            KS_FRAME_INFO info;
            // The frame information lies directly behind the stream header, hence &header + 1. VBI
            // uses another structure at the same place.
            std::memcpy(&info, &header + 1, sizeof info);
            picture = info.PictureNumber;
            field /= kCaptureFieldsPerFrame;
        } else {
            KS_VBI_FRAME_INFO info;
            std::memcpy(&info, &header + 1, sizeof info);
            picture = info.PictureNumber;
        }
        EXPECT_EQ(picture, LONGLONG(field)) << "buffer and frame information of "
                                            << Describe(result, entry.stream);
        tally_.Add("reads filled");
        break;
    }
    case Kind::TunerWrite:
        tally_.Add("tuner writes completed");
        break;
    case Kind::Control:
        tally_.Add("control requests completed");
        break;
    }
}

// Counts the caller in under the lock, runs `use` without it so that several users can overlap,
// then counts the caller out. `use` must not call Change on the same slot, which would wait for
// this user to leave, nor Use, which would block behind a waiting Change.
bool StreamSlot::Use(const std::function<void(Stream&)>& use)
{
    Stream* stream = nullptr;
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return !changing_; });
        if (stream_ == nullptr)
            return false;
        stream = stream_;
        ++users_;
    }
    use(*stream);
    std::lock_guard<std::mutex> guard(lock_);
    --users_;
    // Waiting users and waiting changers share one condition variable, so all are woken and test
    // their own condition again.
    changed_.notify_all();
    return true;
}

// Works in two steps: the first wait settles which changer goes next, the second lets the present
// users leave. With two users inside, changing_ goes up, new users wait, users_ falls from 2 to 0,
// and then `change` runs.
void StreamSlot::Change(const std::function<void(Stream*&)>& change)
{
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return !changing_; });
        // Raised before the users are gone; otherwise a steady flow of new users could keep users_
        // above zero and hold the change off for good.
        changing_ = true;
        changed_.wait(guard, [this] { return users_ == 0; });
    }
    // Read without the lock, which is sound because stream_ is written only by the changer that
    // raised changing_. The write below takes the lock because IsOpen reads the pointer without
    // waiting for a change to end.
    Stream* stream = stream_;
    change(stream);
    std::lock_guard<std::mutex> guard(lock_);
    stream_ = stream;
    changing_ = false;
    changed_.notify_all();
}

bool StreamSlot::IsOpen()
{
    // The answer may be out of date as soon as it is returned; to work on the stream, go through
    // Use.
    std::lock_guard<std::mutex> guard(lock_);
    return stream_ != nullptr;
}

Rig::Rig(host::Adapter& adapter, Ledger& ledger, Tally& tally)
    : adapter_(adapter), ledger_(ledger), tally_(tally)
{
    // Each stream opens with the format the data intersection makes of the
    // catalogue's own range, as an application gets it.
    const std::vector<uint8_t>& catalogue = adapter_.StreamCatalogue();
    for (ULONG number = 0; number < kStreams; number++) {
        HW_STREAM_INFORMATION entry;
        const size_t at = sizeof(HW_STREAM_HEADER) + number * sizeof(HW_STREAM_INFORMATION);
        // Checked before the copy, so a short catalogue is not read past its end. The missing
        // stream keeps an empty range and format.
        if (catalogue.size() < at + sizeof entry) {
            ADD_FAILURE() << "no catalogue entry for stream " << number;
            continue;
        }
        std::memcpy(&entry, catalogue.data() + at, sizeof entry);
        const auto* range = reinterpret_cast<const uint8_t*>(entry.StreamFormatsArray[0]);
        // FormatSize gives the full length of the first range, including whatever follows the
        // common header.
        ranges_[number].assign(range, range + entry.StreamFormatsArray[0]->FormatSize);
        const host::IntersectionReply reply =
            host::SendDataIntersection(adapter_, number, ranges_[number], 512);
        EXPECT_EQ(reply.result.status, STATUS_SUCCESS) << "intersection of stream " << number;
        formats_[number] = reply.format;
        // Sized to the byte count reported for the reply, so that Open passes on just the format.
        formats_[number].resize(reply.result.actualBytesTransferred);
    }
}

NTSTATUS Rig::SetPortValue(Stream& stream, ULONG id, ULONG value)
{
    // The video-port VBI stream has a property set of its own, but the same property ids are sent
    // to both sets.
    const GUID& set = stream.StreamNumber() == kVbiPort ? KSPROPSETID_VPVBIConfig
                                                         : KSPROPSETID_VPConfig;
    const host::PropertyReply reply = host::SendStreamProperty(
        stream, host::PropertyRecord(set, id, KSPROPERTY_TYPE_SET), vextest::BytesOf(value));
    return reply.result.status;
}

std::atomic<bool>& FaultsArmed()
{
    // One flag for the whole process, made on first use. It outlives a test, so a test that raises
    // it has to lower it again, as ClearFaults does.
    static std::atomic<bool> armed{false};
    return armed;
}

Stream* Rig::Open(ULONG number)
{
    // Open and CloseStream take this lock inside a slot's Change. Keep that order, slot first and
    // then openClose_, or two threads could block each other.
    std::lock_guard<std::mutex> guard(openClose_);
    const host::OpenedStream opened = adapter_.OpenStream(number, formats_[number]);
    if (!FaultsArmed()) {
        EXPECT_EQ(opened.result.status, STATUS_SUCCESS) << "open of stream " << number;
    }
    // Holds with faults armed too: an open may be refused then, but a stream must come back
    // exactly when the status is success.
    EXPECT_EQ(opened.stream != nullptr, opened.result.status == STATUS_SUCCESS)
        << "open of stream " << number;
    EXPECT_EQ(opened.result.completionCount, 1u) << "open of stream " << number;
    tally_.Add(opened.stream != nullptr ? "streams opened" : "stream opens refused");
    return opened.stream;
}

void Rig::Connect()
{
    directDraw_ = ddraw::CreateDirectDraw();
    port_ = ddraw::CreateVideoPort(directDraw_);
    surface_ = ddraw::CreateSurface(directDraw_);
    slots_[kVideoPort].Change([&](Stream*& stream) {
        stream = Open(kVideoPort);
        if (stream == nullptr)
            return;
        EXPECT_EQ(SetPortValue(*stream, KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw_),
                  STATUS_SUCCESS);
        EXPECT_EQ(SetPortValue(*stream, KSPROPERTY_VPCONFIG_VIDEOPORTID, port_.id),
                  STATUS_SUCCESS);
        // Enabled before the stream is started, so that format changes from the start onwards are
        // counted for Shutdown.
        formatChange_ = host::EnableStreamEvent(*stream, KSEVENTSETID_VPNotify,
                                                KSEVENT_VPNOTIFY_FORMATCHANGE);
        EXPECT_EQ(formatChange_.EnableStatus(), STATUS_SUCCESS);
        SetState(*stream, KSSTATE_PAUSE);
        SetState(*stream, KSSTATE_RUN);
    });
    slots_[kAnalog].Change([&](Stream*& stream) {
        stream = Open(kAnalog);
        if (stream == nullptr)
            return;
        SetState(*stream, KSSTATE_PAUSE);
        SetState(*stream, KSSTATE_RUN);
    });
    // Comes last, so the fast fields begin after both streams have been set up.
    ddraw::SetFieldClock(port_, ddraw::FieldClock::Fast);
}

bool Rig::OpenStream(ULONG number)
{
    bool open = false;
    slots_[number].Change([&](Stream*& stream) {
        // Tested with the slot held alone, so two threads asking for the same stream cannot both
        // open it. A stream already open is left as it is.
        if (stream == nullptr) {
            stream = Open(number);
            if (stream != nullptr && number == kVbiPort) {
                const NTSTATUS handle =
                    SetPortValue(*stream, KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw_);
                const NTSTATUS port = SetPortValue(*stream, KSPROPERTY_VPCONFIG_VIDEOPORTID, port_.id);
                // With faults armed the hand-over may fail; the stream stays in its slot and still
                // counts as open.
                if (!FaultsArmed()) {
                    EXPECT_EQ(handle, STATUS_SUCCESS);
                    EXPECT_EQ(port, STATUS_SUCCESS);
                }
            }
        }
        open = stream != nullptr;
    });
    return open;
}

// The host stops a stream before it closes it. A stop whose take-back ran
// past its limit is tried again; the close copes with what is left.
void Rig::CloseStream(ULONG number)
{
    slots_[number].Change([&](Stream*& stream) {
        if (stream == nullptr)
            return;
        for (int attempt = 0; attempt < 3; attempt++) {
            if (SetState(*stream, KSSTATE_STOP) == STATUS_SUCCESS)
                break;
        }
        // Taken after the stop, so a slow stop does not hold up opens and closes of other streams.
        std::lock_guard<std::mutex> guard(openClose_);
        const RequestResult closed = adapter_.CloseStream(stream);
        EXPECT_EQ(closed.status, STATUS_SUCCESS) << "close of stream " << number;
        EXPECT_EQ(closed.completionCount, 1u) << "close of stream " << number;
        tally_.Add("streams closed");
        // Change stores this null in the slot, so later Use calls return false instead of reaching
        // a closed stream.
        stream = nullptr;
    });
}

void Rig::Shutdown()
{
    // Closed slots are skipped, so after SurpriseRemoval this closes nothing more and merely adds
    // the event count.
    for (ULONG number : {kCapture, kVbi, kVbiPort, kAnalog, kVideoPort})
        CloseStream(number);
    ddraw::SetFieldClock(port_, ddraw::FieldClock::Stepped);
    tally_.Add("format-change events signalled", static_cast<long>(formatChange_.SignalCount()));
}

void Rig::SurpriseRemoval()
{
    const RequestResult removal = adapter_.Send(SRB_SURPRISE_REMOVAL);
    EXPECT_TRUE(removal.completed);
    EXPECT_EQ(removal.completionCount, 1u) << "surprise removal";
    // This refusal is the passing answer; the streams are closed afterwards all the same.
    EXPECT_EQ(removal.status, STATUS_NOT_IMPLEMENTED) << "surprise removal";
    tally_.Add("surprise removals");
    for (ULONG number : {kCapture, kVbi, kVbiPort, kAnalog, kVideoPort}) {
        // Change waits until the threads still using the stream have left, so none of them holds
        // it during the close.
        slots_[number].Change([&](Stream*& stream) {
            if (stream == nullptr)
                return;
            std::lock_guard<std::mutex> guard(openClose_);
            const RequestResult closed = adapter_.CloseStream(stream);
            EXPECT_EQ(closed.status, STATUS_SUCCESS) << "close of stream " << number;
            EXPECT_EQ(closed.completionCount, 1u) << "close of stream " << number;
            tally_.Add("streams closed after surprise removal");
            stream = nullptr;
        });
    }
    ddraw::SetFieldClock(port_, ddraw::FieldClock::Stepped);
}

void Rig::RenewSurface()
{
    slots_[kVideoPort].Use([&](Stream& stream) {
        // Passes on the handle surface_ holds at this moment; no surface is created here. If the
        // stream is closed, nothing is sent.
        const NTSTATUS status =
            SetPortValue(stream, KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE, surface_.load());
        if (!FaultsArmed()) {
            EXPECT_EQ(status, STATUS_SUCCESS);
        }
    });
}

NTSTATUS Rig::SetState(Stream& stream, KSSTATE state)
{
    const RequestResult result = stream.SetState(state);
    EXPECT_TRUE(result.completed) << "state change of stream " << stream.StreamNumber();
    EXPECT_EQ(result.completionCount, 1u);
    // A stream refuses to start while the surfaces are lost or buffers of
    // an earlier take-back are still out.
    EXPECT_TRUE(result.status == STATUS_SUCCESS || result.status == STATUS_UNSUCCESSFUL)
        << "state change of stream " << stream.StreamNumber() << " to " << state
        << ": status 0x" << std::hex << static_cast<ULONG>(result.status);
    tally_.Add(result.status == STATUS_SUCCESS ? "state changes done" : "state changes refused");
    // State changes do not pass through the ledger, so Retire does not count them and it is done
    // here.
    if (result.completionCount == 1)
        tally_.Add("requests completed once");
    return result.status;
}

bool Rig::CapturesAFrame()
{
    // Has to come before Use, not inside it, because it takes the slot alone. Should another
    // thread close the stream in between, Use does nothing and the result is false.
    if (!OpenStream(kCapture))
        return false;
    bool captured = false;
    slots_[kCapture].Use([&](Stream& stream) {
        // Stopping first gives a known starting point whatever state the clients left behind. The
        // first refusal ends the attempt, with captured still false.
        if (SetState(stream, KSSTATE_STOP) != STATUS_SUCCESS ||
            SetState(stream, KSSTATE_PAUSE) != STATUS_SUCCESS ||
            SetState(stream, KSSTATE_RUN) != STATUS_SUCCESS)
            return;
        host::DataParameters data;
        data.buffer.assign(kFrameBytes, 0);
        data.timeoutSeconds = 0;
        const Request read = stream.SendDataAsync(SRB_READ_DATA, data);
        // The header is read only once the wait has succeeded. An empty read does not count as a
        // frame: DataUsed must be 320 * 240 * 2 = 153600 bytes.
        captured = read.Wait(kEventually) && read.StreamHeader()->DataUsed == kFrameBytes;
        // Entered even when the wait ran out, so that the last sweep either checks the read or
        // leaves it to be reported as in flight.
        ledger_.Add(read, Kind::Read, kCapture);
        SetState(stream, KSSTATE_STOP);
    });
    return captured;
}

void Crew::Spawn(std::function<void(Random&)> step)
{
    // The nth thread adds n times the constant to the seed, modulo 2^64, so the threads get
    // different generators. To repeat a run's choices, threads must be spawned in the same order
    // with the same seed.
    const uint64_t seed = seed_ + 0x9E3779B97F4A7C15ull * (threads_.size() + 1);
    threads_.emplace_back([this, seed, step = std::move(step)] {
        Random random(seed);
        // The flag is tested between steps, so a step has to return by itself for Finish to get
        // through. Finish does not raise the flag again, so a thread spawned later would run no
        // step.
        while (running_.load())
            step(random);
    });
}

void Crew::Finish()
{
    running_ = false;
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

void StressTest::SetUp()
{
    DriverTest::SetUp();
    ddraw::Reset();
    // Baseline for ClearFaults, which records only the refusals since this point.
    ddrawRefusedBefore_ = ddraw::CallsRefusedByFaults();
    seed_ = StressSeed();
    // Printed and flushed before the run starts, so the seed is known even if the process dies
    // midway.
    std::cout << "[  SEED    ] " << seed_ << " (VEX_STRESS_SEED=" << seed_
              << " repeats this run's choices)" << std::endl;
    RecordProperty("seed", std::to_string(seed_));
}

void StressTest::TearDown()
{
    // Does nothing if Finish has already stopped time. It must come before rigs_ is cleared, since
    // it reaches the timers through the rigs.
    StopTime();
    DriverTest::TearDown();
    rigs_.clear();
    ddraw::Reset();
    if (HasFailure())
        std::cout << "[  SEED    ] failed with VEX_STRESS_SEED=" << seed_ << std::endl;
}

void StressTest::StartRigs(size_t count)
{
    for (size_t i = 0; i < count; i++) {
        vextest::BoardSpec spec;
        spec.inf = vexsim::board::InfWithValues(spec.inf, kStressBoard);
        host::Adapter& adapter = Start(spec);
        // A failure leaves this function but not the calling test; the rigs added so far stay in
        // rigs_.
        ASSERT_EQ(adapter.Startup().initialize.status, STATUS_SUCCESS);
        // Held by pointer so that a Rig keeps its address while the vector grows; clients keep
        // references and pointers to it.
        rigs_.push_back(std::make_unique<Rig>(adapter, ledger_, tally_));
        rigs_.back()->Connect();
    }
}

std::vector<Rig*> StressTest::RigList()
{
    std::vector<Rig*> list;
    for (auto& rig : rigs_)
        list.push_back(rig.get());
    return list;
}

// Virtual time moves on 10 ms at a time: the adapters' time-outs fire, the
// capture threads' retries come due and take-backs may run past their
// limit. How far it gets in a run depends on the machine; nothing checked
// does.
void StressTest::StartTime()
{
    for (auto& rig : rigs_)
        rig->Adapter().StartTimer();
    // Set before the thread starts, or its loop could end at once.
    timeRunning_ = true;
    time_ = std::thread([this] {
        for (unsigned step = 1; timeRunning_.load(); step++) {
            kernel::AdvanceVirtualTime(10 * kernel::kMillisecond);
            // At 10 ms a step this empties the log every 10 s of virtual time, so it does not grow
            // throughout the run.
            if (step % 1000 == 0)
                ddraw::ClearCallLog();
            // Limits virtual time to about ten times real time: 3 s of running makes at most some
            // 3000 steps, or 30 s of virtual time.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

void StressTest::StopTime()
{
    if (!time_.joinable())
        return;
    timeRunning_ = false;
    // Joined before the timers stop, so time no longer moves while they are being taken down.
    time_.join();
    for (auto& rig : rigs_)
        rig->Adapter().StopTimer();
}

void StressTest::ClearFaults()
{
    FaultsArmed() = false;
    // Here and below the count is read before the faults are cleared, so it does not depend on
    // what clearing resets.
    tally_.Add("pool allocations failed", static_cast<long>(kernel::InjectedPoolFailures().size()));
    kernel::ClearPoolFaults();
    tally_.Add("DirectDraw calls refused",
               static_cast<long>(ddraw::CallsRefusedByFaults() - ddrawRefusedBefore_));
    ddraw::ClearFaults();
    long transactionsFailed = 0;
    for (board::I2cBus* bus : Buses()) {
        transactionsFailed += static_cast<long>(bus->FailedTransactionCount());
        bus->ClearFaults();
    }
    tally_.Add("I2C transactions failed", transactionsFailed);
}

std::vector<board::I2cBus*> StressTest::Buses()
{
    std::vector<board::I2cBus*> buses;
    for (size_t i = 0; i < BoardCount(); i++)
        buses.push_back(&BoardOf(i).Bus());
    return buses;
}

void StressTest::FinishRun(const std::string& name, long runs)
{
    Finish(name, runs, false);
}

void StressTest::FinishRemoved(const std::string& name, long runs)
{
    Finish(name, runs, true);
}

void StressTest::Finish(const std::string& name, long runs, bool removed)
{
    StopTime();
    if (removed) {
        for (auto& rig : rigs_)
            rig->SurpriseRemoval();
    }
    // Every adapter still captures and still programs its decoder: the
    // brightness reaches the chip's register 0x0A.
    for (size_t i = 0; i < rigs_.size() && !removed; i++) {
        Rig& rig = *rigs_[i];
        // Display events may have left the surfaces lost, and a capture stream would then refuse
        // to start.
        rig.RenewSurface();
        EXPECT_TRUE(rig.CapturesAFrame()) << "adapter " << i;
        // The register holds the brightness less 128 as a signed byte: 64 gives -64, which is
        // 0xC0, and 255 gives 127, which is 0x7F. Two values show that the register follows the
        // setting and did not just happen to match.
        for (const auto& [value, reg] : {std::pair<LONG, int>{64, 0xC0}, {255, 0x7F}}) {
            EXPECT_EQ(SetBrightness(rig.Adapter(), value), STATUS_SUCCESS);
            EXPECT_EQ(BoardOf(i).Chip().Register(0x0A), reg) << "adapter " << i;
        }
    }
    for (auto& rig : rigs_)
        rig->Shutdown();
    // Swept after the streams are closed, when their reads should have come back. Anything still
    // listed below was never completed.
    ledger_.Sweep();
    EXPECT_EQ(ledger_.StillInFlight(), std::vector<std::string>{});
    for (size_t i = 0; i < BoardCount(); i++)
        EXPECT_FALSE(BoardOf(i).Bus().IsHeld()) << "the I2C bus of adapter " << i;

    const bool clean = Unload();
    EXPECT_TRUE(clean) << "pool or threads left after unload";
    // Taken after the unload, so reports raised while unloading are included.
    const std::vector<std::string> reports = TakeReports();
    EXPECT_EQ(reports, std::vector<std::string>{});

    // The checks above do not end the function when they fail, so a failed run gets its record
    // too. The three outcomes added below appear even when they are zero.
    vextest::ReliabilityRecord record;
    record.suite = "stress";
    record.name = name;
    record.points = runs;
    record.outcomes = tally_.All();
    record.outcomes["verifier reports"] = static_cast<long>(reports.size());
    record.outcomes["unloads with pool or threads left"] = clean ? 0 : 1;
    record.outcomes["requests still in flight"] = static_cast<long>(ledger_.InFlight());
    vextest::WriteReliabilityRecord(record);
    for (const auto& [outcome, count] : record.outcomes)
        std::cout << "[  COUNT   ] " << outcome << ": " << count << std::endl;
}

}  // namespace stresstest
