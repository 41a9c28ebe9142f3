/*
 * Sets up and takes down everything a check works with: the verifier, time, the board, the driver
 * with its adapter, and the DirectDraw objects. Start builds them in that order, and Unload and
 * the destructor take them down. In between, the field methods move time and the video port
 * together, in virtual or real time as the target asks.
 */
#include "tools/check/session.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "sim/kernel/clock.h"
#include "tools/check/capture_run.h"

namespace vexsim::check {
namespace {

// The board's decoder answers here, as its installer INF says.
constexpr uint8_t kDecoderAddress = 0x8A;

// How long the unload lets the driver's system threads end.
constexpr std::chrono::milliseconds kThreadExitGrace{2000};

}  // namespace

Session::Session(Target target) : target_(std::move(target)) {}

// Unload does nothing if a check has already done it. The switch back to real time undoes the one
// in Start, so it depends on the same flag.
Session::~Session()
{
    Unload();
    driver_.reset();
    ddraw::Reset();
    if (!target_.realtime)
        kernel::UseRealTime();
}

std::string Session::Start()
{
    kernel::SetVerifierMode(kernel::VerifierMode::Record);
    // Clears reports left from before, so that those filed as "start-up" below come from this
    // start.
    kernel::TakeVerifierReports();
    if (!target_.realtime)
        kernel::UseVirtualTime();
    ddraw::Reset();

    board::BoardConfig config;
    config.decoderAddress = kDecoderAddress;
    if (target_.chipId >= 0)
        config.identity = static_cast<uint8_t>(target_.chipId);
    board::BuiltBoard built = board::BuildBoard(target_.boardText, config);
    if (!built.board) {
        std::ostringstream error;
        error << "the board's INF does not install: " << built.errors.front();
        return error.str();
    }
    board_ = std::move(built.board);

    host::LoadOptions options;
    options.threadExitGrace = kThreadExitGrace;
    std::string error;
    driver_ = host::Driver::Load(target_.driverPath, options, &error);
    if (!driver_)
        return "cannot load the driver: " + error;
    // A driver that does not register, or an adapter that does not start, is no error here. The
    // catalogue's problem is set instead, and NeedsAdapter turns it into "not run".
    if (driver_->IsRegistered()) {
        host::AdapterConfig adapter;
        adapter.physicalDeviceObject = board_->PhysicalDeviceObject();
        adapter_ = driver_->AddAdapter(adapter);
    }
    if (adapter_ != nullptr && adapter_->IsInitialized())
        catalogue_ = ReadCatalogue(adapter_->StreamCatalogue());
    else
        catalogue_.problem = "the adapter did not start";

    clock_.SetTime(0);
    directDraw_ = ddraw::CreateDirectDraw();
    port_ = ddraw::CreateVideoPort(directDraw_);
    surface_ = ddraw::CreateSurface(directDraw_);
    // Collected now so that the first check is not failed for what happened during start-up.
    Attribute("start-up", kernel::TakeVerifierReports());
    return {};
}

std::string DriverName(const Target& target)
{
    const std::string& path = target.driverPath;
    const size_t slash = path.find_last_of('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // Cuts at the first dot after the last slash: "out/vexcap.sys" gives "vexcap". A name without
    // a dot is kept whole.
    return file.substr(0, file.find('.'));
}

void Session::Inherit(const PassHistory& history)
{
    // Replaces the list and does not add to it, so calling this after Start would lose the
    // "start-up" reports.
    reports_ = history.reports;
    earlierUnloads_ = history.unloadProblems;
}

bool Session::Ready() const
{
    return adapter_ != nullptr && !unloaded_ && catalogue_.problem.empty();
}

DWORD Session::NewSurface()
{
    surface_ = ddraw::CreateSurface(directDraw_);
    return surface_;
}

void Session::Pass(DWORD fields)
{
    // The product is in 100 ns units; dividing by 10 gives microseconds, so one field sleeps 16683
    // of them.
    const LONGLONG time = fields * kFieldPeriod;
    if (target_.realtime)
        std::this_thread::sleep_for(std::chrono::microseconds(time / 10));
    else
        kernel::AdvanceVirtualTime(time);
}

void Session::Field()
{
    // Time moves first, so the field arrives at the end of its period.
    Pass(1);
    ddraw::Step(port_, 1);
}

void Session::SkipFields(DWORD count)
{
    Pass(count);
    ddraw::SkipFields(port_, count);
}

void Session::Attribute(std::string_view check, std::vector<kernel::VerifierReport> reports)
{
    for (kernel::VerifierReport& report : reports)
        reports_.push_back({std::string(check), std::move(report)});
}

bool Session::Unload()
{
    // Only the first call with a driver loaded carries the host's verdict; later calls return
    // true.
    if (unloaded_ || !driver_)
        return true;
    unloaded_ = true;
    // The adapter pointer and the captures are dropped before the driver goes, and Ready() is
    // false from here on.
    adapter_ = nullptr;
    captureRuns.clear();
    return driver_->Unload();
}

}  // namespace vexsim::check
