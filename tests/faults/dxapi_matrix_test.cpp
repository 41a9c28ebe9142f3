// Every DirectDraw call of a capture run fails in turn, and DirectDraw
// misbehaves in the ways it can: refused opens and buffers, buffers held
// back on a flush, skipped fields, a capture device it closes itself, a
// display-mode change and a DOS box in RUN, PAUSE and STOP. Every read must
// complete exactly once with STATUS_SUCCESS (empty or with a whole frame),
// the stream must stop and close, and the driver must give back its pool,
// its threads and its kernel handles, with no verifier report.
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "sim/kernel/clock.h"
#include "sim/kernel/threads.h"
#include "streams/stream_extension.h"
#include "tests/faults/fault_fixture.h"

namespace faulttest {
namespace {

using namespace vexsim;

// The calls whose failure the request that made them reports.
const std::set<DWORD> kReportedCalls = {DD_DXAPI_OPENDIRECTDRAW, DD_DXAPI_REGISTER_CALLBACK,
                                        DD_DXAPI_OPENVIDEOPORT, DD_DXAPI_OPENVPCAPTUREDEVICE};

const char* FunctionName(DWORD function)
{
    switch (function) {
    case DD_DXAPI_CLOSEHANDLE: return "CLOSEHANDLE";
    case DD_DXAPI_OPENDIRECTDRAW: return "OPENDIRECTDRAW";
    case DD_DXAPI_OPENVIDEOPORT: return "OPENVIDEOPORT";
    case DD_DXAPI_SET_VP_FIELD_NUMBER: return "SET_VP_FIELD_NUMBER";
    case DD_DXAPI_REGISTER_CALLBACK: return "REGISTER_CALLBACK";
    case DD_DXAPI_UNREGISTER_CALLBACK: return "UNREGISTER_CALLBACK";
    case DD_DXAPI_OPENVPCAPTUREDEVICE: return "OPENVPCAPTUREDEVICE";
    case DD_DXAPI_ADDVPCAPTUREBUFFER: return "ADDVPCAPTUREBUFFER";
    case DD_DXAPI_FLUSHVPCAPTUREBUFFERS: return "FLUSHVPCAPTUREBUFFERS";
    default: return "other";
    }
}

// One request of the run and what it answered, with the DirectDraw calls
// made while it was handled.
struct RunStep {
    std::string name;
    NTSTATUS status = 0;
    size_t firstCall = 0;
    size_t endCall = 0;
};

class DxApiMatrix : public FaultTest {
protected:
    // A state change as the host sends it, while time passes for the
    // driver: a take-back may wait for DirectDraw a limited time. The
    // driver handles it on the sending thread.
    NTSTATUS Change(Stream& stream, KSSTATE state)
    {
        std::atomic<bool> done{false};
        RequestResult result;
        std::thread sender([&] {
            result = SetState(stream, state);
            done.store(true);
        });
        EXPECT_TRUE(Eventually([&] {
            kernel::AdvanceVirtualTime(100 * kernel::kMillisecond);
            return done.load();
        }));
        sender.join();
        return result.status;
    }

    NTSTATUS Step(const std::string& name, const std::function<NTSTATUS()>& send)
    {
        if (at_)
            at_(name);
        RunStep step;
        step.name = name;
        step.firstCall = ddraw::CallLog().size();
        step.status = send();
        step.endCall = ddraw::CallLog().size();
        steps_.push_back(step);
        return step.status;
    }

    // The driver holds the kernel DirectDraw and video-port handles that a
    // capture device is opened with.
    static bool CanCapture()
    {
        bool directDraw = false;
        bool videoPort = false;
        for (const ddraw::DxApiCall& call : ddraw::CallLog()) {
            const bool opened = call.result == DD_OK;
            directDraw = directDraw || (opened && call.function == DD_DXAPI_OPENDIRECTDRAW);
            videoPort = videoPort || (opened && call.function == DD_DXAPI_OPENVIDEOPORT);
        }
        return directDraw && videoPort;
    }

    // Waits, as time passes, until DirectDraw holds every read of the kind
    // not yet completed.
    bool HandedOver(DWORD kind = DDOPENCAPTURE_VIDEO)
    {
        const std::vector<Request>& reads = kind == DDOPENCAPTURE_VIDEO ? reads_ : vbiReads_;
        return Eventually([&] {
            kernel::AdvanceVirtualTime(200 * kernel::kMillisecond);
            size_t pending = 0;
            for (const Request& read : reads)
                pending += !read.IsCompleted();
            return Device(kind).held.size() == pending;
        });
    }

    // Stops (again, if a take-back timed out) and closes the streams.
    void StopAndClose(Stream& capture, Stream& videoPort, Stream* vbi = nullptr)
    {
        if (Step("stop", [&] { return Change(capture, KSSTATE_STOP); }) != STATUS_SUCCESS) {
            ddraw::ReleaseHeldBuffers();
            EXPECT_EQ(Step("stop again", [&] { return Change(capture, KSSTATE_STOP); }),
                      STATUS_SUCCESS);
        }
        if (vbi != nullptr) {
            if (Step("VBI stop", [&] { return Change(*vbi, KSSTATE_STOP); }) != STATUS_SUCCESS) {
                ddraw::ReleaseHeldBuffers();
                EXPECT_EQ(Step("VBI stop again", [&] { return Change(*vbi, KSSTATE_STOP); }),
                          STATUS_SUCCESS);
            }
            EXPECT_EQ(Step("close VBI", [&] { return Close(*vbi).status; }), STATUS_SUCCESS);
        }
        EXPECT_EQ(Step("close capture", [&] { return Close(capture).status; }), STATUS_SUCCESS);
        EXPECT_EQ(Step("close video port", [&] { return Close(videoPort).status; }),
                  STATUS_SUCCESS);
    }

    // A capture run as an application makes it: hand the video port over,
    // open video and VBI capture, pause, run, read frames and VBI fields,
    // pause and run the video again, stop, close. The waits for buffers are
    // made only while a capture device is open.
    void CaptureRun()
    {
        steps_.clear();
        reads_.clear();
        vbiReads_.clear();
        Stream& videoPort = Open(STREAM_VIDEOPORT);
        Step("DirectDraw handle", [&] {
            return SetPortProperty(videoPort, KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw_);
        });
        Step("video-port ID", [&] {
            return SetPortProperty(videoPort, KSPROPERTY_VPCONFIG_VIDEOPORTID, port_.id);
        });
        Stream& capture = Open(STREAM_CAPTURE);
        Stream& vbi = Open(STREAM_VBI);
        Step("pause", [&] { return Change(capture, KSSTATE_PAUSE); });
        const bool canCapture = CanCapture();
        bool running = Step("run", [&] { return Change(capture, KSSTATE_RUN); }) ==
                       STATUS_SUCCESS;
        Step("VBI pause", [&] { return Change(vbi, KSSTATE_PAUSE); });
        const bool vbiRunning =
            Step("VBI run", [&] { return Change(vbi, KSSTATE_RUN); }) == STATUS_SUCCESS &&
            canCapture;
        for (int i = 0; i < 3; i++) {
            reads_.push_back(Read(capture, kFrameBytes));
            vbiReads_.push_back(Read(vbi, kVbiBytes));
        }
        running = running && canCapture;
        if (running) {
            handedOver_ = HandedOver();
            EXPECT_TRUE(handedOver_);
        }
        if (vbiRunning) {
            EXPECT_TRUE(HandedOver(DDOPENCAPTURE_VBI));
        }
        if (at_)
            at_("fields");
        Fields(6);
        for (int i = 0; i < 2; i++) {
            reads_.push_back(Read(capture, kFrameBytes));
            vbiReads_.push_back(Read(vbi, kVbiBytes));
        }
        if (running) {
            EXPECT_TRUE(HandedOver());
        }
        if (vbiRunning) {
            EXPECT_TRUE(HandedOver(DDOPENCAPTURE_VBI));
        }
        Step("pause again", [&] { return Change(capture, KSSTATE_PAUSE); });
        running = Step("run again", [&] { return Change(capture, KSSTATE_RUN); }) ==
                      STATUS_SUCCESS &&
                  canCapture;
        if (running) {
            EXPECT_TRUE(HandedOver());
        }
        Fields(2);
        // The buffers filled are completed before the stop takes the rest.
        if (running) {
            EXPECT_TRUE(HandedOver());
        }
        if (vbiRunning) {
            EXPECT_TRUE(HandedOver(DDOPENCAPTURE_VBI));
        }
        StopAndClose(capture, videoPort, &vbi);
    }

    // What every run must end with; true when all of it held.
    bool ExpectCleanEnd(bool handlesClosed = true)
    {
        return ExpectReadsDone(reads_, kFrameBytes) && ExpectReadsDone(vbiReads_, kVbiBytes) &&
               ExpectNothingLeft(handlesClosed);
    }

    // Each read completed once with STATUS_SUCCESS, empty or whole, and
    // whole only when DirectDraw filled its buffer.
    static bool ExpectReadsDone(const std::vector<Request>& reads, ULONG bytes)
    {
        std::map<PMDL, DWORD> lastReturn;
        for (const ddraw::BufferReturn& returned : ddraw::BufferReturns())
            lastReturn[returned.mdl] = returned.result;
        bool clean = true;
        for (size_t i = 0; i < reads.size(); i++) {
            const Request& read = reads[i];
            const bool done = read.Wait(kEventually);
            EXPECT_TRUE(done) << "read " << i;
            if (!done)
                return false;
            const RequestResult result = read.Result();
            EXPECT_EQ(result.completionCount, 1u) << "read " << i;
            EXPECT_EQ(result.status, STATUS_SUCCESS) << "read " << i;
            const ULONG used = read.StreamHeader()->DataUsed;
            const auto returned = lastReturn.find(read.Srb()->Irp->MdlAddress);
            const bool filled = returned != lastReturn.end() && returned->second == DD_OK;
            EXPECT_TRUE(used == 0 || (used == bytes && filled))
                << "read " << i << ": " << used << (filled ? "" : ", not filled");
            clean = clean && result.completionCount == 1 && result.status == STATUS_SUCCESS &&
                    (used == 0 || (used == bytes && filled));
        }
        return clean;
    }

    // The driver's threads, pool and kernel handles given back, no report.
    bool ExpectNothingLeft(bool handlesClosed)
    {
        bool clean = true;
        const bool threadsEnded =
            Eventually([] { return kernel::RunningSystemThreadCount() == 0; });
        EXPECT_TRUE(threadsEnded);
        EXPECT_EQ(DriverPool(), poolBaseline_);
        if (handlesClosed) {
            EXPECT_EQ(ddraw::OpenKernelHandleCount(), handleBaseline_);
            clean = clean && ddraw::OpenKernelHandleCount() == handleBaseline_;
        }
        const std::vector<std::string> reports = Reports();
        EXPECT_EQ(reports, std::vector<std::string>{});
        return clean && threadsEnded && DriverPool() == poolBaseline_ && reports.empty();
    }

    // Each point on an adapter of its own: what a fault leaves in the
    // driver stays with the adapter it happened to.
    void Fresh()
    {
        if (used_) {
            Remove(*adapter_);
            adapter_ = &StartOn(NewBoard());
            ASSERT_EQ(adapter_->Startup().initialize.status, STATUS_SUCCESS);
        }
        used_ = true;
        poolBaseline_ = DriverPool();
        handleBaseline_ = ddraw::OpenKernelHandleCount();
        devicesBefore_ = ddraw::CaptureDevices().size();
        ddraw::ClearFaults();
        ddraw::ReleaseHeldBuffers();
        ddraw::ClearCallLog();
        handedOver_ = false;
        at_ = nullptr;
    }

    size_t CountWithData() const { return WithData(reads_, kFrameBytes); }
    static size_t WithData(const std::vector<Request>& reads, ULONG bytes)
    {
        size_t count = 0;
        for (const Request& read : reads)
            count += read.IsCompleted() && read.StreamHeader()->DataUsed == bytes;
        return count;
    }

    // Called before each step of the run, and before its first fields.
    std::function<void(const std::string&)> at_;
    bool used_ = false;
    size_t poolBaseline_ = 0;
    size_t handleBaseline_ = 0;
    size_t devicesBefore_ = 0;
    std::vector<RunStep> steps_;
    std::vector<Request> reads_;
    std::vector<Request> vbiReads_;
    bool handedOver_ = false;
};

TEST_F(DxApiMatrix, EveryCallOfACaptureRun)
{
    Fresh();
    CaptureRun();
    ASSERT_TRUE(ExpectCleanEnd());
    ASSERT_TRUE(handedOver_);
    EXPECT_GE(CountWithData(), 3u) << "the clean run captures";
    EXPECT_GE(WithData(vbiReads_, kVbiBytes), 3u) << "and takes VBI fields";
    const std::vector<RunStep> cleanSteps = steps_;
    for (const RunStep& step : cleanSteps)
        ASSERT_EQ(step.status, STATUS_SUCCESS) << step.name;

    // Where each call of the clean run was made: function -> step of call n.
    const std::vector<ddraw::DxApiCall> calls = ddraw::CallLog();
    std::map<DWORD, std::vector<const RunStep*>> madeIn;
    for (size_t i = 0; i < calls.size(); i++) {
        const RunStep* in = nullptr;
        for (const RunStep& step : cleanSteps) {
            if (i >= step.firstCall && i < step.endCall)
                in = &step;
        }
        madeIn[calls[i].function].push_back(in);
    }

    Tally tally;
    for (const auto& [function, places] : madeIn) {
        for (size_t n = 1; n <= places.size(); n++) {
            SCOPED_TRACE(std::string(FunctionName(function)) + " call " + std::to_string(n));
            tally.Point();
            Fresh();
            ddraw::FailNthCall(function, n);
            CaptureRun();
            const RunStep* failing = places[n - 1];

            // The steps before the failed call answer as in the clean run;
            // the one that made it reports it when its result is the call's.
            bool documented = true;
            for (size_t s = 0; s < steps_.size() && s < cleanSteps.size(); s++) {
                if (failing != nullptr && steps_[s].name == failing->name) {
                    if (kReportedCalls.count(function) != 0) {
                        EXPECT_EQ(steps_[s].status, STATUS_UNSUCCESSFUL) << steps_[s].name;
                        documented = steps_[s].status == STATUS_UNSUCCESSFUL;
                    }
                    break;
                }
                EXPECT_EQ(steps_[s].status, cleanSteps[s].status) << steps_[s].name;
                documented = documented && steps_[s].status == cleanSteps[s].status;
            }
            tally.Count("documented status", documented);
            // A handle whose close DirectDraw refused stays open, as the
            // release operations leave it.
            const bool handlesClosed = function != DD_DXAPI_CLOSEHANDLE;
            const bool clean = ExpectCleanEnd(handlesClosed);
            tally.Count("every read completed once with success; stopped, closed, no leak",
                        clean);
            tally.Count("frames still captured", CountWithData() > 0);
            tally.Count("VBI fields still captured", WithData(vbiReads_, kVbiBytes) > 0);
        }
    }
    tally.Write("dxapi: every call of a capture run");
    EXPECT_EQ(tally.Of("every read completed once with success; stopped, closed, no leak"),
              tally.Points());
}

// DirectDraw's own faults, each at the moment of the run it belongs to,
// with what the client then sees.
TEST_F(DxApiMatrix, DirectDrawFaultsDuringARun)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& moment)> at;
        std::function<void()> expect;
    };
    const auto statusOf = [this](const std::string& name) {
        for (const RunStep& step : steps_) {
            if (step.name == name)
                return step.status;
        }
        return host::kStatusNotSetByDriver;
    };
    std::thread releaser;
    const Case cases[] = {
        {"refused DirectDraw open",
         [](const std::string& moment) {
             if (moment == "DirectDraw handle")
                 ddraw::RefuseNextOpen(ddraw::OpenKind::DirectDraw);
         },
         [&] { EXPECT_EQ(statusOf("DirectDraw handle"), STATUS_UNSUCCESSFUL); }},
        {"refused video-port open",
         [](const std::string& moment) {
             if (moment == "video-port ID")
                 ddraw::RefuseNextOpen(ddraw::OpenKind::VideoPort);
         },
         [&] { EXPECT_EQ(statusOf("video-port ID"), STATUS_UNSUCCESSFUL); }},
        {"refused capture open",
         [](const std::string& moment) {
             if (moment == "pause")
                 ddraw::RefuseNextOpen(ddraw::OpenKind::CaptureDevice);
         },
         [&] { EXPECT_EQ(statusOf("pause"), STATUS_UNSUCCESSFUL); }},
        // Refused buffers stay queued and go over on the next try.
        {"refused buffers",
         [](const std::string& moment) {
             if (moment == "run")
                 ddraw::RefuseBuffers(2);
         },
         [&] {
             EXPECT_TRUE(handedOver_);
             EXPECT_GE(CountWithData(), 3u);
         }},
        // The pause waits its limit for buffers DirectDraw keeps; the stop
        // finds them once they are back.
        {"buffers held back on the pause's flush",
         [](const std::string& moment) {
             if (moment == "pause again")
                 ddraw::HoldNextFlush(ddraw::FlushHold::ReturnLater);
         },
         [&] { EXPECT_EQ(statusOf("pause again"), STATUS_UNSUCCESSFUL); }},
        // A flush that returns only once DirectDraw lets the buffers go.
        {"stop's flush held until released",
         [&releaser](const std::string& moment) {
             if (moment != "stop")
                 return;
             ddraw::HoldNextFlush(ddraw::FlushHold::UntilReleased);
             releaser = std::thread([] {
                 EXPECT_TRUE(ddraw::WaitForHeldFlush(kEventually));
                 ddraw::ReleaseHeldBuffers();
             });
         },
         [&] {
             releaser.join();
             EXPECT_EQ(statusOf("stop"), STATUS_SUCCESS);
         }},
        // Fields the port skips count as dropped frames.
        {"skipped fields",
         [this](const std::string& moment) {
             if (moment == "fields")
                 ddraw::SkipFields(port_, 4);
         },
         [&] {
             ASSERT_EQ(reads_[0].StreamHeader()->DataUsed, kFrameBytes);
             EXPECT_EQ(VideoFrameInfo(reads_[0]).DropCount, 2);
             EXPECT_NE(reads_[0].StreamHeader()->OptionsFlags &
                           KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY,
                       0u);
         }},
        // The buffers come back empty; the next buffer opens a new device.
        {"capture device closed mid-run",
         [this](const std::string& moment) {
             if (moment == "fields") {
                 EXPECT_TRUE(ddraw::CloseCaptureDevice(Device(DDOPENCAPTURE_VIDEO).handle));
             }
         },
         [&] {
             for (size_t i = 0; i < 3; i++)
                 EXPECT_EQ(reads_[i].StreamHeader()->DataUsed, 0u) << i;
             const std::vector<ddraw::CaptureDeviceView> devices = ddraw::CaptureDevices();
             size_t videoDevices = 0;
             for (size_t i = devicesBefore_; i < devices.size(); i++)
                 videoDevices += devices[i].kind == DDOPENCAPTURE_VIDEO;
             EXPECT_EQ(videoDevices, 2u);
             EXPECT_GE(CountWithData(), 1u);
         }},
        {"VBI capture device closed mid-run",
         [this](const std::string& moment) {
             if (moment == "fields") {
                 EXPECT_TRUE(ddraw::CloseCaptureDevice(Device(DDOPENCAPTURE_VBI).handle));
             }
         },
         [&] {
             for (size_t i = 0; i < 3; i++)
                 EXPECT_EQ(vbiReads_[i].StreamHeader()->DataUsed, 0u) << i;
             const std::vector<ddraw::CaptureDeviceView> devices = ddraw::CaptureDevices();
             size_t vbiDevices = 0;
             for (size_t i = devicesBefore_; i < devices.size(); i++)
                 vbiDevices += devices[i].kind == DDOPENCAPTURE_VBI;
             EXPECT_EQ(vbiDevices, 2u);
             EXPECT_GE(WithData(vbiReads_, kVbiBytes), 1u);
             EXPECT_GE(CountWithData(), 3u) << "the video stream is not touched";
         }},
    };

    Tally tally;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tally.Point();
        Fresh();
        at_ = c.at;
        CaptureRun();
        const bool clean = ExpectCleanEnd();
        c.expect();
        tally.Count("documented outcome", !HasFailure());
        tally.Count("every read completed once with success; stopped, closed, no leak", clean);
    }
    tally.Write("dxapi: DirectDraw faults");
    EXPECT_EQ(tally.Of("documented outcome"), tally.Points());
}

// A display-mode change and a DOS box in RUN, PAUSE and STOP: the surfaces
// go (held buffers come back empty, nothing starts) until the client's new
// surface arrives; a listening client is told to renegotiate.
TEST_F(DxApiMatrix, DisplayEventsInEachState)
{
    struct Event {
        const char* name;
        void (*fire)();
    };
    const Event events[] = {{"display-mode change", ddraw::FireDisplayModeChange},
                            {"DOS box", ddraw::FireDosBox}};
    const KSSTATE states[] = {KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_STOP};

    Tally tally;
    for (const Event& event : events) {
        for (KSSTATE state : states) {
            SCOPED_TRACE(std::string(event.name) + " in state " + std::to_string(state));
            tally.Point();
            Fresh();
            steps_.clear();
            reads_.clear();
            vbiReads_.clear();
            Stream& videoPort = Open(STREAM_VIDEOPORT);
            ConnectVideoPort(videoPort);
            const host::StreamEvent formatChange =
                host::EnableStreamEvent(videoPort, MY_KSEVENTSETID_VPNOTIFY, 0);
            Stream& capture = Open(STREAM_CAPTURE);
            if (state != KSSTATE_STOP) {
                ASSERT_EQ(Change(capture, KSSTATE_PAUSE), STATUS_SUCCESS);
            }
            if (state == KSSTATE_RUN) {
                ASSERT_EQ(Change(capture, KSSTATE_RUN), STATUS_SUCCESS);
            }
            for (int i = 0; i < 3; i++)
                reads_.push_back(Read(capture, kFrameBytes));
            if (state == KSSTATE_RUN) {
                ASSERT_TRUE(HandedOver());
            }

            // The capture open has asked once already.
            const uint64_t signalled = formatChange.SignalCount();
            event.fire();
            EXPECT_EQ(formatChange.SignalCount(), signalled + 1);
            bool documented = formatChange.SignalCount() == signalled + 1;
            if (state == KSSTATE_RUN) {
                // The held buffers come back empty and no new one goes over.
                for (const Request& read : reads_) {
                    ASSERT_TRUE(read.Wait(kEventually));
                    EXPECT_EQ(read.StreamHeader()->DataUsed, 0u);
                    documented = documented && read.StreamHeader()->DataUsed == 0;
                }
                reads_.push_back(Read(capture, kFrameBytes));
                kernel::AdvanceVirtualTime(kernel::kSecond);
                EXPECT_TRUE(Device(DDOPENCAPTURE_VIDEO).held.empty());
            } else {
                // Nothing starts while the surfaces are gone.
                const KSSTATE next = state == KSSTATE_STOP ? KSSTATE_PAUSE : KSSTATE_RUN;
                EXPECT_EQ(Change(capture, next), STATUS_UNSUCCESSFUL);
                documented = documented && Device(DDOPENCAPTURE_VIDEO).held.empty();
            }

            // The client's new surface: the stream runs and captures again.
            EXPECT_EQ(SetPortProperty(videoPort, KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE, surface_),
                      STATUS_SUCCESS);
            if (state == KSSTATE_STOP) {
                EXPECT_EQ(Change(capture, KSSTATE_PAUSE), STATUS_SUCCESS);
            }
            if (state != KSSTATE_RUN) {
                EXPECT_EQ(Change(capture, KSSTATE_RUN), STATUS_SUCCESS);
            }
            if (state == KSSTATE_STOP)
                reads_.push_back(Read(capture, kFrameBytes));
            EXPECT_TRUE(HandedOver());
            Fields(2);
            const bool captured = HandedOver() && CountWithData() >= 1;
            EXPECT_TRUE(captured);
            tally.Count("documented outcome", documented);
            tally.Count("captures again after the new surface", captured);
            StopAndClose(capture, videoPort);
            tally.Count("every read completed once with success; stopped, closed, no leak",
                        ExpectCleanEnd());
        }
    }
    tally.Write("dxapi: display events in RUN, PAUSE, STOP");
    EXPECT_EQ(tally.Of("documented outcome"), tally.Points());
}

}  // namespace
}  // namespace faulttest
