// Display-event registrations and their notifications.
#include <condition_variable>
#include <thread>

#include "tests/ddraw/ddraw_fixture.h"

namespace ddrawtest {
namespace {

// Exercises display-event callbacks from registration through notification to removal. Tests
// register a recorder or a small driver struct as the callback context under DDEVENT_ bits, fire a
// mode change or DOS box, then compare what the context saw with the simulator's own lists of
// registrations and notifications. The client objects and kernel handles come from a fresh client
// port opened for each test. Callbacks have run by the time a fire function returns, so results
// are read without waiting; the blocking test therefore fires from a second thread.
constexpr DWORD kDisplayEvents[] = {DDEVENT_PRERESCHANGE, DDEVENT_POSTRESCHANGE, DDEVENT_PREDOSBOX,
                                    DDEVENT_POSTDOSBOX};

class DxDisplayEventsTest : public DdrawTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first, so the port is opened on an interface the base fixture has
        // already prepared.
        DdrawTest::SetUp();
        open = OpenClientPort();
    }

    // ASSERT_EQ needs a function returning void; a failure ends this helper, not the test that
    // called it.
    void RegisterAll(CallbackRecorder& recorder, ULONG_PTR param1, ULONG_PTR param2)
    {
        for (DWORD event : kDisplayEvents)
            ASSERT_EQ(RegisterEvent(open.kernelDirectDraw, event, &recorder, param1, param2), kOk);
    }

    OpenPort open;
};

// One announcement: the function that fires it and the two codes its callbacks must receive.
struct AnnouncementCase {
    // Becomes the test's name suffix, so it may hold only letters, digits and underscores.
    const char* name;
    void (*fire)();
    // A DDNOTIFY_ code as passed to the callback, not the DDEVENT_ bit used to register.
    DWORD pre;
    DWORD post;
};

class DxAnnouncementTest : public DxDisplayEventsTest,
                         public ::testing::WithParamInterface<AnnouncementCase> {};

TEST_P(DxAnnouncementTest, ReachesEveryRegistrationPreThenPost)
{
    CallbackRecorder first, second;
    RegisterAll(first, 11, 12);
    RegisterAll(second, 21, 22);

    GetParam().fire();

    const DWORD pre = GetParam().pre;
    const DWORD post = GetParam().post;
    // Each recorder is paired with the base of its parameters: 10 stands for 11 and 12, 20 for 21
    // and 22. A mix-up between the two contexts would show here.
    for (auto [recorder, param] : {std::pair{&first, 10u}, std::pair{&second, 20u}}) {
        const std::vector<CallbackCall> calls = recorder->Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].code, pre);
        EXPECT_EQ(calls[1].code, post);
        for (const CallbackCall& call : calls) {
            EXPECT_EQ(call.param1, param + 1);
            EXPECT_EQ(call.param2, param + 2);
        }
    }
    // Two middle entries settle the whole order. Each recorder got its pre before its post, so
    // with two of each code, a pre at index 1 and a post at index 2 leave only pre, pre, post,
    // post.
    const std::vector<Notification> order = Notifications();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[1].code, pre) << "every pre-notification before any post";
    EXPECT_EQ(order[2].code, post);
}

INSTANTIATE_TEST_SUITE_P(
    Announcements, DxAnnouncementTest,
    ::testing::Values(AnnouncementCase{"ModeChange", FireDisplayModeChange, DDNOTIFY_PRERESCHANGE,
                                       DDNOTIFY_POSTRESCHANGE},
                      AnnouncementCase{"DosBox", FireDosBox, DDNOTIFY_PREDOSBOX,
                                       DDNOTIFY_POSTDOSBOX}),
    [](const ::testing::TestParamInfo<AnnouncementCase>& info) { return info.param.name; });

TEST_F(DxDisplayEventsTest, UnregisteredCallbacksAreNotCalled)
{
    CallbackRecorder recorder;
    RegisterAll(recorder, 0, 0);
    for (DWORD event : kDisplayEvents)
        EXPECT_EQ(UnregisterEvent(open.kernelDirectDraw, event, &recorder), kOk);
    EXPECT_TRUE(Registrations().empty());
    FireDisplayModeChange();
    FireDosBox();
    EXPECT_TRUE(recorder.Calls().empty());
    EXPECT_EQ(UnregisterEvent(open.kernelDirectDraw, DDEVENT_PREDOSBOX, &recorder), kBadRecord)
        << "not registered any more";
}

TEST_F(DxDisplayEventsTest, RegisteringAgainChangesNothing)
{
    CallbackRecorder recorder;
    ASSERT_EQ(RegisterEvent(open.kernelDirectDraw, DDEVENT_PRERESCHANGE, &recorder, 1), kOk);
    // The repeat differs only in param1 and still answers kOk. The first values stay: one call
    // arrives, carrying 1 and not 2.
    ASSERT_EQ(RegisterEvent(open.kernelDirectDraw, DDEVENT_PRERESCHANGE, &recorder, 2), kOk);
    FireDisplayModeChange();
    ASSERT_EQ(recorder.Calls().size(), 1u);
    EXPECT_EQ(recorder.Calls()[0].param1, 1u);
    // One unregistration is enough after two registrations; they are not counted.
    ASSERT_EQ(UnregisterEvent(open.kernelDirectDraw, DDEVENT_PRERESCHANGE, &recorder), kOk);
    EXPECT_TRUE(Registrations().empty());
}

TEST_F(DxDisplayEventsTest, RegistrationNamesOneDisplayEventAndACallback)
{
    CallbackRecorder recorder;
    struct Case {
        HANDLE directDraw;
        DWORD event;
        CallbackRecorder* recorder;
        DWORD result;
    };
    // In order: a handle of the wrong kind, no event, two events in one call, an event outside the
    // display group, and no recorder.
    const Case cases[] = {
        {open.kernelVideoPort, DDEVENT_PRERESCHANGE, &recorder, kUnknownObject},
        {open.kernelDirectDraw, 0, &recorder, kBadRecord},
        {open.kernelDirectDraw, DDEVENT_PRERESCHANGE | DDEVENT_POSTRESCHANGE, &recorder, kBadRecord},
        {open.kernelDirectDraw, DDEVENT_VP_VSYNC, &recorder, kNotServed},
        {open.kernelDirectDraw, DDEVENT_PRERESCHANGE, nullptr, kBadRecord},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RegisterEvent(c.directDraw, c.event, c.recorder), c.result) << c.event;
        // Unregistering reports a wrong handle as registering does, but anything else as
        // kBadRecord, since nothing was registered. DDEVENT_VP_VSYNC thus gives kNotServed above
        // and kBadRecord here.
        EXPECT_EQ(UnregisterEvent(c.directDraw, c.event, c.recorder),
                  c.result == kUnknownObject ? kUnknownObject : kBadRecord)
            << c.event;
    }
    EXPECT_TRUE(Registrations().empty());
}

TEST_F(DxDisplayEventsTest, ThirdRegistrationFailsOnDemand)
{
    CallbackRecorder recorder;
    // Compared as a difference, so refusals counted earlier do not matter.
    const uint64_t refusedBefore = CallsRefusedByFaults();
    // The third call is the one for DDEVENT_PREDOSBOX. Only that call is refused: the fourth
    // succeeds, leaving three registrations until the retry below makes four.
    FailNthCall(DD_DXAPI_REGISTER_CALLBACK, 3);
    std::vector<DWORD> results;
    for (DWORD event : kDisplayEvents)
        results.push_back(RegisterEvent(open.kernelDirectDraw, event, &recorder));
    EXPECT_EQ(results, (std::vector<DWORD>{kOk, kOk, kRefused, kOk}));
    EXPECT_EQ(CallsRefusedByFaults() - refusedBefore, 1u);
    EXPECT_EQ(Registrations().size(), 3u);
    EXPECT_EQ(RegisterEvent(open.kernelDirectDraw, DDEVENT_PREDOSBOX, &recorder), kOk)
        << "registering again after a failure part-way";
    EXPECT_EQ(Registrations().size(), 4u);
}

// What the driver does on a pre-change notification: flush its capture
// device, from inside the callback.
struct FlushingDriver {
    HANDLE capture = nullptr;
    DWORD flushResult = 0;

    static ULONG DDAPI Callback(DWORD, PVOID context, DWORD, DWORD)
    {
        auto* self = static_cast<FlushingDriver*>(context);
        // Runs while the notification is still being delivered, so a lock held across callbacks
        // and needed by the flush would hang the test.
        self->flushResult = Flush(self->capture);
        return 0;
    }
};

TEST_F(DxDisplayEventsTest, CallbackMayCallDirectDrawAgain)
{
    FlushingDriver driver;
    driver.capture = OpenCapture(open.kernelDirectDraw, open.kernelVideoPort).handle;
    CaptureBuffer buffer;
    // The device must hold a buffer before the event fires, or the flush would have nothing to
    // return.
    ASSERT_EQ(buffer.Add(driver.capture), kOk);
    // The record is filled by hand because RegisterEvent accepts only a CallbackRecorder as
    // context.
    DDREGISTERCALLBACK in{};
    in.hDirectDraw = open.kernelDirectDraw;
    in.dwEvents = DDEVENT_PRERESCHANGE;
    in.pfnCallback = &FlushingDriver::Callback;
    in.pContext = &driver;
    DWORD result = 0;
    DxApi(DD_DXAPI_REGISTER_CALLBACK, &in, sizeof in, &result, sizeof result);
    ASSERT_EQ(result, kOk);

    FireDisplayModeChange();
    EXPECT_EQ(driver.flushResult, kOk);
    EXPECT_TRUE(buffer.Signalled());
    EXPECT_EQ(buffer.info.ddRVal, kFlushedBuffer);
}

// A driver callback that stays inside until the test lets it go.
struct BlockingDriver {
    // Guards the three flags below, which the display, closing and test threads share.
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    bool finished = false;

    static ULONG DDAPI Callback(DWORD, PVOID context, DWORD, DWORD)
    {
        auto* self = static_cast<BlockingDriver*>(context);
        std::unique_lock<std::mutex> guard(self->lock);
        self->entered = true;
        self->changed.notify_all();
        // Waiting gives up the lock, which lets the test see entered and set release. The
        // predicate also covers a release set before the wait begins.
        self->changed.wait(guard, [&] { return self->release; });
        self->finished = true;
        return 0;
    }
};

TEST_F(DxDisplayEventsTest, UnregisteringWaitsForTheRunningCallback)
{
    BlockingDriver driver;
    DDREGISTERCALLBACK in{};
    in.hDirectDraw = open.kernelDirectDraw;
    in.dwEvents = DDEVENT_PREDOSBOX;
    in.pfnCallback = &BlockingDriver::Callback;
    in.pContext = &driver;
    DWORD result = 0;
    DxApi(DD_DXAPI_REGISTER_CALLBACK, &in, sizeof in, &result, sizeof result);
    ASSERT_EQ(result, kOk);

    // The callback blocks its caller, so firing on the test thread would never return.
    std::thread display(FireDosBox);
    {
        std::unique_lock<std::mutex> guard(driver.lock);
        // Without this wait the unregistration could come before the callback starts, and there
        // would be no running callback to wait for.
        driver.changed.wait(guard, [&] { return driver.entered; });
    }
    bool finishedAtReturn = false;
    std::thread driverClose([&] {
        DWORD unregistered = 0;
        DxApi(DD_DXAPI_UNREGISTER_CALLBACK, &in, sizeof in, &unregistered, sizeof unregistered);
        EXPECT_EQ(unregistered, kOk);
        // Read straight after the unregistration returns. Had it not waited, the callback would
        // still be blocked and finished false.
        std::lock_guard<std::mutex> guard(driver.lock);
        finishedAtReturn = driver.finished;
    });
    // Give an unregistration that does not wait the chance to return first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> guard(driver.lock);
        driver.release = true;
        driver.changed.notify_all();
    }
    // Joining makes finishedAtReturn readable without the lock, and both threads must end before
    // driver goes out of scope.
    driverClose.join();
    display.join();
    EXPECT_TRUE(finishedAtReturn) << "the context may be freed once the unregistration returns";
}

}  // namespace
}  // namespace ddrawtest
