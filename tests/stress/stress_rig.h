// Concurrency stress of the driver through the host: client threads that
// send adapter and stream requests, reads and tuner writes at once, against
// boards whose video ports run fast, while display events fire and requests
// are cancelled and time out.
//
// A run is bounded: VEX_STRESS_SECONDS (default kDefaultSeconds) of real
// time for the client threads, then every stream is stopped and closed. The
// choices of every thread come from one seed, VEX_STRESS_SEED when set,
// else a new one; the test prints it, and names it again when it fails.
// Interleavings differ from run to run; what a run asserts does not depend
// on them: every request completes exactly once, with an outcome its kind
// allows, and nothing is left in flight, reported or leaked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/ksmedia.h"
#include "sim/board/i2c_bus.h"
#include "sim/ddraw/ddraw.h"
#include "sim/host/events.h"
#include "sim/host/master_clock.h"
#include "tests/scenario/driver_fixture.h"

namespace stresstest {

using vexsim::host::Request;
using vexsim::host::RequestResult;
using vexsim::host::Stream;
using Random = std::mt19937_64;

inline constexpr double kDefaultSeconds = 3.0;

// Stream numbers of the capture filter.
inline constexpr ULONG kCapture = 0;
inline constexpr ULONG kVideoPort = 1;
inline constexpr ULONG kVbi = 2;
inline constexpr ULONG kVbiPort = 3;
inline constexpr ULONG kAnalog = 4;
inline constexpr ULONG kStreams = 5;

// Bytes of a 320 x 240 YUY2 frame and of a VBI frame.
inline constexpr ULONG kFrameBytes = 320 * 240 * 2;
inline constexpr ULONG kVbiBytes = 19200;

// The seed of this run (VEX_STRESS_SEED or a new one) and its real-time
// bound (VEX_STRESS_SECONDS).
uint64_t StressSeed();
std::chrono::milliseconds StressDuration();

// Named counts of a run, safe to add to from any thread.
class Tally {
public:
    void Add(const std::string& name, long count = 1);
    long Get(const std::string& name) const;
    std::map<std::string, long> All() const;

private:
    mutable std::mutex lock_;
    std::map<std::string, long> counts_;
};

enum class Kind { Read, TunerWrite, Control };

// Whether faults are armed in the run: pool, I2C and DirectDraw failures
// let opens, surface hand-overs and state changes fail as they may with
// such faults; every request still completes once.
std::atomic<bool>& FaultsArmed();

// Every asynchronous request of a run, from its sending until it is seen
// completed. Retiring checks what the client got: exactly one completion,
// and the outcome the request's kind allows; a failure names the request.
class Ledger {
public:
    explicit Ledger(Tally& tally) : tally_(tally) {}

    void Add(const Request& request, Kind kind, ULONG stream);
    // A request still in flight, chosen at random; empty when none is.
    Request Pick(Random& random);
    // Checks and forgets the completed requests.
    void Sweep();
    // Requests still in flight, as "command of stream n".
    std::vector<std::string> StillInFlight();
    size_t InFlight();

private:
    struct Entry {
        Request request;
        Kind kind;
        ULONG stream;
    };
    void Retire(const Entry& entry);

    Tally& tally_;
    std::mutex lock_;
    std::vector<Entry> entries_;
};

// A stream a client may use while another thread opens and closes it:
// users hold it shared, open and close hold it alone, and a waiting close
// goes before new users.
class StreamSlot {
public:
    // Runs `use` on the stream if it is open; false when it is not.
    bool Use(const std::function<void(Stream&)>& use);
    // Runs `change` with the slot to itself; it may replace the stream.
    void Change(const std::function<void(Stream*&)>& change);
    bool IsOpen();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    unsigned users_ = 0;
    bool changing_ = false;
    Stream* stream_ = nullptr;
};

// One adapter on its board as a capture application drives it: its own
// DirectDraw object, a fast video port and a surface, and the five streams
// in slots. The video-port stream and the analog video input stay open
// from Connect to Shutdown; the others open and close as the run says.
class Rig {
public:
    Rig(vexsim::host::Adapter& adapter, Ledger& ledger, Tally& tally);
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Opens the video-port stream and the analog input, hands DirectDraw
    // over, enables the format-change event and starts the fast field clock.
    void Connect();
    // Opens stream `number` (0, 2 or 3) if it is closed; true when open.
    bool OpenStream(ULONG number);
    // Stops and closes stream `number` if it is open.
    void CloseStream(ULONG number);
    // Stops and closes every stream, the video-port stream last.
    void Shutdown();
    // SRB_SURPRISE_REMOVAL with the streams as they are, then every open
    // stream closed without a stop, as the host does once the board is gone.
    void SurpriseRemoval();

    StreamSlot& Slot(ULONG number) { return slots_[number]; }
    vexsim::host::Adapter& Adapter() { return adapter_; }
    Ledger& Requests() { return ledger_; }
    Tally& Counts() { return tally_; }
    vexsim::ddraw::VideoPortRef Port() const { return port_; }
    const vexsim::host::MasterClock& Clock() const { return clock_; }
    const std::vector<uint8_t>& Format(ULONG number) const { return formats_[number]; }
    const std::vector<uint8_t>& Range(ULONG number) const { return ranges_[number]; }

    // A new surface handle on the video-port stream: the surfaces are back.
    void RenewSurface();
    // A state change, counted by its outcome.
    NTSTATUS SetState(Stream& stream, KSSTATE state);
    // Runs the capture stream and reads one frame with data: the adapter
    // still captures. False when no frame came within the limit.
    bool CapturesAFrame();

private:
    NTSTATUS SetPortValue(Stream& stream, ULONG id, ULONG value);
    Stream* Open(ULONG number);

    vexsim::host::Adapter& adapter_;
    Ledger& ledger_;
    Tally& tally_;
    std::mutex openClose_;  // the host opens and closes one stream at a time
    StreamSlot slots_[kStreams];
    std::vector<uint8_t> ranges_[kStreams];  // the catalogue's
    std::vector<uint8_t> formats_[kStreams];
    DWORD directDraw_ = 0;
    vexsim::ddraw::VideoPortRef port_;
    std::atomic<DWORD> surface_{0};
    vexsim::host::MasterClock clock_;
    vexsim::host::StreamEvent formatChange_;
};

// Client threads of a run: each gets its own generator from the run's seed
// and loops until the run is over.
class Crew {
public:
    explicit Crew(uint64_t seed) : seed_(seed) {}
    ~Crew() { Finish(); }

    // `step` runs again and again until Finish.
    void Spawn(std::function<void(Random&)> step);
    // Ends the loops and joins the threads.
    void Finish();
    bool Running() const { return running_.load(); }

private:
    uint64_t seed_;
    std::atomic<bool> running_{true};
    std::vector<std::thread> threads_;
};

// What clients do, one step at a time.
namespace clients {
// Keeps up to `depth` reads in flight on a capture stream, some of them
// with short time-outs.
std::function<void(Random&)> Reader(Rig& rig, ULONG stream, size_t depth);
// Tuner-change writes on the analog video input, most of them 16 bytes.
std::function<void(Random&)> TunerWriter(Rig& rig);
// Adapter property gets and sets, data intersections and power changes.
// The picture value and the route are this client's alone, so a get
// answers what it set last.
std::function<void(Random&)> AdapterProperties(Rig& rig);
// Stream state gets, stream property gets, format proposals and master
// clock indications on the open streams.
std::function<void(Random&)> StreamControls(Rig& rig);
// Random state changes of the capture and VBI streams (and the video-port
// VBI stream), with opens and closes among them.
std::function<void(Random&)> StateChanger(Rig& rig);
// Cancels requests in flight at random.
std::function<void(Random&)> Canceller(std::vector<Rig*> rigs);
// Display-mode changes and DOS boxes, each followed by new surfaces.
std::function<void(Random&)> DisplayEvents(std::vector<Rig*> rigs);
// Now and then one fault: the nth driver pool allocation from now, the
// nth I2C transaction of a board, or the nth DirectDraw call of a kind
// (buffer hand-overs among them) fails.
std::function<void(Random&)> Faults(std::vector<vexsim::board::I2cBus*> buses, Tally& tally);
}  // namespace clients

// The fixture: the driver loaded, virtual time, verifier in record mode.
class StressTest : public vextest::DriverTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts `count` adapters, each on its own board, connected.
    void StartRigs(size_t count);
    // Moves virtual time on from a thread of its own, with each adapter's
    // time-out timer running, until StopTime.
    void StartTime();
    void StopTime();
    // After the client threads ended: shuts every rig down, checks that
    // every adapter still captures, that nothing is in flight, unloads the
    // driver and checks it left nothing behind and no report; writes the
    // run's record.
    void FinishRun(const std::string& name, long runs);
    // Disarms every fault a Faults client armed and records how many
    // allocations, transactions and DirectDraw calls the faults failed.
    void ClearFaults();
    // The I2C buses of the boards.
    std::vector<vexsim::board::I2cBus*> Buses();
    // Surprise removal of every adapter, then FinishRun without the check
    // that the adapters still capture.
    void FinishRemoved(const std::string& name, long runs);

    uint64_t seed_ = 0;
    Tally tally_;
    Ledger ledger_{tally_};
    std::vector<std::unique_ptr<Rig>> rigs_;
    std::vector<Rig*> RigList();

private:
    void Finish(const std::string& name, long runs, bool removed);
    std::atomic<bool> timeRunning_{false};
    std::thread time_;
    uint64_t ddrawRefusedBefore_ = 0;
};

}  // namespace stresstest
