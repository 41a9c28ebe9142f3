// The driver under check on a board of its own: the module loaded into the
// host with the verifier recording, one adapter on the board, and the
// client's side of DirectDraw (a DirectDraw object, a video port whose
// fields arrive as the checks step them, one field period of virtual time
// each, and a surface), with a master clock for the streams.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/board.h"
#include "sim/ddraw/ddraw.h"
#include "sim/host/driver.h"
#include "sim/host/master_clock.h"
#include "sim/kernel/verifier.h"
#include "tools/check/catalogue.h"

namespace vexsim::check {

struct CaptureRun;

struct Target {
    std::string driverPath;
    std::string boardText;  // the board's installer INF
    int chipId = -1;        // the decoder's identity register; -1: the board's own
    int streamingFrames = 30;
    // Fields arrive at 59.94 a second of real time instead of as fast as
    // the checks step them.
    bool realtime = false;
    // Real seconds a check may take before it counts as hung.
    int checkSeconds = 60;
};

// One field of NTSC video, in 100 ns units.
inline constexpr LONGLONG kFieldPeriod = 166833;

struct AttributedReport {
    std::string check;  // the check that was running, or "start-up"
    kernel::VerifierReport report;
};

// What the categories that ran before left for the checks that answer for
// the whole pass: their verifier reports, and each unload that left pool or
// a thread behind, by what it followed.
struct PassHistory {
    std::vector<AttributedReport> reports;
    std::vector<std::string> unloadProblems;
};

// The module's file name without its extension.
std::string DriverName(const Target& target);

class Session {
public:
    explicit Session(Target target);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Builds the board, loads the driver and starts an adapter; a one-line
    // error when the board or the module cannot be had at all.
    std::string Start();

    const Target& GetTarget() const { return target_; }
    host::Driver& Driver() { return *driver_; }
    // Null when the driver did not register or the host added no adapter.
    host::Adapter* Adapter() { return adapter_; }
    // The adapter initialised and returned a readable catalogue.
    bool Ready() const;
    const Catalogue& GetCatalogue() const { return catalogue_; }

    DWORD DirectDraw() const { return directDraw_; }
    ddraw::VideoPortRef Port() const { return port_; }
    DWORD Surface() const { return surface_; }
    // A new surface, as a client makes after a display change.
    DWORD NewSurface();
    host::MasterClock& Clock() { return clock_; }
    // One field period passes and the port's next field arrives.
    void Field();
    // `count` field periods pass with no field arriving, as when the
    // decoder loses the signal for a while.
    void SkipFields(DWORD count);

    void Attribute(std::string_view check, std::vector<kernel::VerifierReport> reports);
    // The earlier categories' reports first, then this session's.
    const std::vector<AttributedReport>& Reports() const { return reports_; }
    // Takes the earlier categories' history; before Start.
    void Inherit(const PassHistory& history);
    const std::vector<std::string>& EarlierUnloadProblems() const { return earlierUnloads_; }

    // Removes the adapter and unloads the driver, once: true when the
    // host's check found no pool and no thread left behind.
    bool Unload();
    bool IsUnloaded() const { return unloaded_; }

    // What a stream's capture gave, shared by the streaming checks.
    std::map<ULONG, std::unique_ptr<CaptureRun>> captureRuns;

private:
    // `fields` field periods of time pass.
    void Pass(DWORD fields);

    Target target_;
    std::unique_ptr<board::Board> board_;
    std::unique_ptr<host::Driver> driver_;
    host::Adapter* adapter_ = nullptr;
    Catalogue catalogue_;
    DWORD directDraw_ = 0;
    ddraw::VideoPortRef port_;
    DWORD surface_ = 0;
    host::MasterClock clock_;
    std::vector<AttributedReport> reports_;
    std::vector<std::string> earlierUnloads_;
    bool unloaded_ = false;
};

}  // namespace vexsim::check
