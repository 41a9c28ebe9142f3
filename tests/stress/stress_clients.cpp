// The clients of a stress run, one step at a time. Each step picks what to
// do from its thread's generator; sleeps only pace the loops.
#include <cstring>

#include "sim/host/driver.h"
#include "sim/host/intersection.h"
#include "sim/host/properties.h"
#include "sim/kernel/pool.h"
#include "tests/stress/stress_rig.h"
#include "tests/support/records.h"

namespace stresstest::clients {

using namespace vexsim;
using vextest::BytesOf;

namespace {

// Both bounds are inclusive. Number is deduced from both arguments, so they must have the same
// type (0u with 99u), or the type is named as in Uniform<size_t>. The distribution is made anew
// for each call, so the thread's generator is the only state and nothing is shared between
// clients.
template <class Number>
Number Uniform(Random& random, Number low, Number high)
{
    return std::uniform_int_distribution<Number>(low, high)(random);
}

// Draws 0 to 99, so 85 is true for the 85 values 0 to 84; 0 is never true and 100 always is.
bool Chance(Random& random, unsigned percent)
{
    return Uniform(random, 0u, 99u) < percent;
}

void Pause(unsigned microseconds)
{
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

// Seconds a request may take: mostly short, so that time-outs fire.
ULONG TimeoutSeconds(Random& random)
{
    // The index is drawn evenly, so repeats are weights: 15 comes half of the time, and 0, 1 and 3
    // a sixth each.
    static const ULONG kChoices[] = {0, 1, 3, 15, 15, 15};
    return kChoices[Uniform<size_t>(random, 0, std::size(kChoices) - 1)];
}

// Works for records that begin their request in a `Property` member. Everything else is zero, so a
// caller fills in only the fields its request needs.
template <class Record>
Record Make(const GUID& set, ULONG id, ULONG flags)
{
    Record record{};
    record.Property.Set = set;
    record.Property.Id = id;
    record.Property.Flags = flags;
    return record;
}

// A synchronous adapter property request; the reply's record.
template <class Record>
Record SendAdapterProperty(Rig& rig, const Record& record, NTSTATUS expected)
{
    // The same bytes serve as the property record and as the data buffer, so a set finds its
    // values in both and a get has a buffer of the full record size for its answer.
    const std::vector<uint8_t> bytes = BytesOf(record);
    const host::PropertyReply reply = host::SendDeviceProperty(rig.Adapter(), bytes, bytes);
    // EXPECT and not ASSERT: the function returns a value, and the client goes on after a failure.
    EXPECT_EQ(reply.result.status, expected)
        << "adapter property set id " << record.Property.Id;
    EXPECT_EQ(reply.result.completionCount, 1u);
    // Counted only for exactly one completion; none or two must not pass for a request that
    // completed once.
    if (reply.result.completionCount == 1)
        rig.Counts().Add("requests completed once");
    rig.Counts().Add("adapter property requests");
    return vextest::RecordOf<Record>(reply.data);
}

// `property` and `data` are sizes in bytes. The stream is borrowed from the caller's Slot().Use,
// so the request has to finish before this returns.
void SendStreamPropertyGet(Rig& rig, Stream& stream, const GUID& set, ULONG id, size_t property,
                           size_t data)
{
    const host::PropertyReply reply = host::SendStreamProperty(
        stream, host::PropertyRecord(set, id, KSPROPERTY_TYPE_GET, property),
        std::vector<uint8_t>(data));
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS)
        << "stream property " << id << " of stream " << stream.StreamNumber();
    EXPECT_EQ(reply.result.completionCount, 1u);
    if (reply.result.completionCount == 1)
        rig.Counts().Add("requests completed once");
    rig.Counts().Add("stream property requests");
}

}  // namespace

// Keeps up to `depth` reads of one stream under way. Each call makes a client with a queue of its
// own, so two readers of the same stream do not count each other's reads. The rig is held by
// reference and must outlive the client.
std::function<void(Random&)> Reader(Rig& rig, ULONG stream, size_t depth)
{
    // Shared, because std::function may copy the lambda and the copies must work on one queue.
    auto inFlight = std::make_shared<std::deque<Request>>();
    return [&rig, stream, depth, inFlight](Random& random) {
        // Only finished reads at the front are dropped. With a depth of 4, an oldest read still
        // waiting and three cancelled behind it, the queue stays full until the oldest completes.
        while (!inFlight->empty() && inFlight->front().IsCompleted())
            inFlight->pop_front();
        if (inFlight->size() >= depth) {
            // The wait is short and its outcome is ignored: the next step looks at the queue
            // again. A step thus ends soon even when the stream is not running and its reads stay
            // pending.
            inFlight->front().Wait(std::chrono::milliseconds(2));
            return;
        }
        // Use runs the lambda only while the stream is open and reports whether it did.
        const bool sent = rig.Slot(stream).Use([&](Stream& open) {
            host::DataParameters data;
            data.buffer.assign(stream == kCapture ? kFrameBytes : kVbiBytes, 0);
            data.timeoutSeconds = TimeoutSeconds(random);
            const Request read = open.SendDataAsync(SRB_READ_DATA, data);
            // The ledger gets the read too, which is how the canceller can pick it; inFlight only
            // limits the depth.
            rig.Requests().Add(read, Kind::Read, stream);
            inFlight->push_back(read);
        });
        // With the stream closed there is nothing to send, so the client waits a full millisecond
        // before it looks again.
        Pause(sent ? Uniform(random, 100u, 500u) : 1000u);
    };
}

// Writes tuner changes to the analog stream, about one in seven with a buffer of the wrong size.
// The outcome is not checked here: each write goes into the ledger as Kind::TunerWrite.
std::function<void(Random&)> TunerWriter(Rig& rig)
{
    return [&rig](Random& random) {
        rig.Slot(kAnalog).Use([&](Stream& analog) {
            host::DataParameters data;
            if (Chance(random, 85)) {
                // Country code and channel vary, while the video standard stays 1.
                KS_TVTUNER_CHANGE_INFO change{KS_TVTUNER_CHANGE_BEGIN_TUNE, Uniform(random, 1u, 99u),
                                              1, Uniform(random, 1u, 125u)};
                data.buffer = BytesOf(change);
            } else {
                // The proper record is four 32-bit values, 16 bytes. 15 and 17 lie just on either
                // side of it, and 0 is an empty buffer. The draw below is 0 to 4, so it has to
                // change along with this list.
                static const size_t kOtherSizes[] = {0, 8, 15, 17, 32};
                data.buffer.assign(kOtherSizes[Uniform<size_t>(random, 0, 4)], 0x5A);
            }
            data.timeoutSeconds = TimeoutSeconds(random);
            rig.Requests().Add(analog.SendDataAsync(SRB_WRITE_DATA, data), Kind::TunerWrite,
                               kAnalog);
            rig.Counts().Add("tuner writes sent");
        });
        Pause(Uniform(random, 200u, 2000u));
    };
}

// Sends requests to the adapter rather than to a stream, most of them synchronously with the
// answer checked on the spot. The read-back checks need it to be the only client of its kind on a
// rig: a second one could set another brightness or route between a set and its get.
std::function<void(Random&)> AdapterProperties(Rig& rig)
{
    return [&rig](Random& random) {
        // Ten even draws: brightness and the queued adapter requests have two cases each and so a
        // fifth of the steps, the other kinds a tenth.
        switch (Uniform(random, 0, 9)) {
        case 0:
        case 1: {
            // The brightness is this client's alone: a get answers what it set.
            const LONG value = Uniform(random, 0, 255);
            auto set = Make<KSPROPERTY_VIDEOPROCAMP_S>(PROPSETID_VIDCAP_VIDEOPROCAMP,
                                                       KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                                       KSPROPERTY_TYPE_SET);
            set.Value = value;
            SendAdapterProperty(rig, set, STATUS_SUCCESS);
            // The get record starts with a Value of zero, so any other brightness can only come
            // from the driver's answer.
            const auto got = SendAdapterProperty(
                rig,
                Make<KSPROPERTY_VIDEOPROCAMP_S>(PROPSETID_VIDCAP_VIDEOPROCAMP,
                                                KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                                KSPROPERTY_TYPE_GET),
                STATUS_SUCCESS);
            EXPECT_EQ(got.Value, value) << "brightness read back";
            break;
        }
        case 2: {
            // So is the route.
            const ULONG input = Uniform(random, 0u, 1u);
            auto set = Make<KSPROPERTY_CROSSBAR_ROUTE_S>(PROPSETID_VIDCAP_CROSSBAR,
                                                         KSPROPERTY_CROSSBAR_ROUTE,
                                                         KSPROPERTY_TYPE_SET);
            set.IndexInputPin = input;
            set.IndexOutputPin = 0;
            // CanRoute is sent as zero and filled in by the driver, so the 1 is its answer and not
            // an echo.
            EXPECT_EQ(SendAdapterProperty(rig, set, STATUS_SUCCESS).CanRoute, 1u);
            auto get = Make<KSPROPERTY_CROSSBAR_ROUTE_S>(PROPSETID_VIDCAP_CROSSBAR,
                                                         KSPROPERTY_CROSSBAR_ROUTE,
                                                         KSPROPERTY_TYPE_GET);
            // The output pin says which route is asked for; the input pin is the answer. It starts
            // as zero, so a route from input 1 is the one that shows the driver wrote it.
            get.IndexOutputPin = 0;
            EXPECT_EQ(SendAdapterProperty(rig, get, STATUS_SUCCESS).IndexInputPin, input)
                << "route read back";
            break;
        }
        case 3: {
            const auto caps = SendAdapterProperty(
                rig,
                Make<KSPROPERTY_CROSSBAR_CAPS_S>(PROPSETID_VIDCAP_CROSSBAR,
                                                 KSPROPERTY_CROSSBAR_CAPS, KSPROPERTY_TYPE_GET),
                STATUS_SUCCESS);
            // Two inputs and one output are what the route case relies on when it draws input 0 or
            // 1 and names output 0.
            EXPECT_EQ(caps.NumberOfInputs, 2u);
            EXPECT_EQ(caps.NumberOfOutputs, 1u);
            break;
        }
        case 4:
            // Only the status and the completion are checked; the decoder's answer itself is
            // dropped.
            SendAdapterProperty(
                rig,
                Make<KSPROPERTY_VIDEODECODER_STATUS_S>(PROPSETID_VIDCAP_VIDEODECODER,
                                                       KSPROPERTY_VIDEODECODER_STATUS,
                                                       KSPROPERTY_TYPE_GET),
                STATUS_SUCCESS);
            break;
        case 5: {
            const ULONG stream = Uniform(random, 0u, kStreams - 1);
            // Goes to the adapter and not through a slot, so it may meet the stream open, closed
            // or changing state.
            const host::IntersectionReply reply =
                host::SendDataIntersection(rig.Adapter(), stream, rig.Range(stream), 512);
            EXPECT_EQ(reply.result.status, STATUS_SUCCESS) << "intersection of stream " << stream;
            if (reply.result.completionCount == 1)
                rig.Counts().Add("requests completed once");
            rig.Counts().Add("data intersections");
            break;
        }
        case 6:
        case 7: {
            // Adapter requests that wait in the queue, for the canceller.
            const SRB_COMMAND command =
                Chance(random, 50) ? SRB_PAGING_OUT_DRIVER : SRB_OPEN_DEVICE_INSTANCE;
            host::RequestParameters parameters;
            parameters.timeoutSeconds = TimeoutSeconds(random);
            // Sent without waiting, so other clients' requests run beside it. The ledger entry
            // wants a stream number, and ULONG(-1) is none of them.
            rig.Requests().Add(rig.Adapter().SendAsync(command, parameters), Kind::Control,
                               ULONG(-1));
            break;
        }
        case 8:
            // A fifth of a tenth of the steps, about one in fifty, since each power cycle
            // interrupts capture on the whole adapter.
            if (Chance(random, 20)) {
                // A power-down saves the decoder and loses the surfaces.
                const RequestResult down = rig.Adapter().ChangePowerState(PowerDeviceD3);
                // Power is asked for again whatever the first change returned, so a failed check
                // does not leave the board down for the other clients.
                const RequestResult up = rig.Adapter().ChangePowerState(PowerDeviceD0);
                EXPECT_EQ(down.status, STATUS_SUCCESS);
                EXPECT_EQ(up.status, STATUS_SUCCESS);
                rig.Counts().Add("power cycles");
                // Without a new surface the streams could not start again after the power-down, so
                // the rest of the run would capture nothing.
                rig.RenewSurface();
            }
            break;
        default:
            Pause(Uniform(random, 200u, 1000u));
            break;
        }
    };
}

// Sends control and property requests to a stream picked from all of them; a step that finds its
// stream closed sends nothing. The first three kinds are left under way for the ledger, while the
// property gets are checked at once.
std::function<void(Random&)> StreamControls(Rig& rig)
{
    return [&rig](Random& random) {
        const ULONG number = Uniform(random, 0u, kStreams - 1);
        rig.Slot(number).Use([&](Stream& stream) {
            // Draws of 3 and 4 both reach the default, so property gets make up two steps in five.
            switch (Uniform(random, 0, 4)) {
            case 0:
                rig.Requests().Add(stream.SendControlAsync(SRB_GET_STREAM_STATE), Kind::Control,
                                   number);
                break;
            case 1: {
                host::RequestParameters proposal;
                // The stream's own format is proposed, not an altered one.
                proposal.hostBuffer = rig.Format(number);
                proposal.timeoutSeconds = TimeoutSeconds(random);
                rig.Requests().Add(stream.SendControlAsync(SRB_PROPOSE_DATA_FORMAT, proposal),
                                   Kind::Control, number);
                break;
            }
            case 2: {
                host::RequestParameters clock;
                // A null handle takes the clock away again, so the stream gains and loses its
                // master clock while it runs.
                clock.commandData.MasterClockHandle =
                    Chance(random, 70) ? rig.Clock().Handle() : nullptr;
                rig.Requests().Add(stream.SendControlAsync(SRB_INDICATE_MASTER_CLOCK, clock),
                                   Kind::Control, number);
                break;
            }
            default:
                // The analog stream has neither set of properties and matches no branch, so this
                // draw sends nothing to it.
                if (number == kCapture || number == kVbi) {
                    // The property part is the whole dropped-frames record here, whereas the
                    // allocator framing below takes a bare KSPROPERTY.
                    SendStreamPropertyGet(rig, stream, PROPSETID_VIDCAP_DROPPEDFRAMES,
                                          KSPROPERTY_DROPPEDFRAMES_CURRENT,
                                          sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S),
                                          sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S));
                    SendStreamPropertyGet(rig, stream, KSPROPSETID_Connection,
                                          KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                                          sizeof(KSPROPERTY), sizeof(KSALLOCATOR_FRAMING));
                } else if (number == kVideoPort || number == kVbiPort) {
                    // One id, but each port has its own set: KSPROPSETID_VPVBIConfig is the VBI
                    // port's.
                    SendStreamPropertyGet(
                        rig, stream,
                        number == kVideoPort ? KSPROPSETID_VPConfig : KSPROPSETID_VPVBIConfig,
                        KSPROPERTY_VPCONFIG_VPDATAINFO, sizeof(KSPROPERTY),
                        sizeof(KS_AMVPDATAINFO));
                }
                break;
            }
        });
        Pause(Uniform(random, 100u, 1000u));
    };
}

// Changes states and is the only client here that opens and closes streams. With one per rig, the
// slot cannot change between IsOpen and the open or close that follows.
std::function<void(Random&)> StateChanger(Rig& rig)
{
    return [&rig](Random& random) {
        // Repeats are weights: capture and VBI get two draws in seven each, the other three
        // streams one. The draw below ends at 6, the last index.
        static const ULONG kStreamsChanged[] = {kCapture, kVbi, kCapture, kVbi, kVbiPort,
                                                kVideoPort, kAnalog};
        const ULONG number = kStreamsChanged[Uniform<size_t>(random, 0, 6)];
        // The video port and the analog stream only change state here, so they stay open for the
        // clients that use them.
        const bool opensAndCloses = number == kCapture || number == kVbi || number == kVbiPort;
        if (opensAndCloses && Chance(random, 10)) {
            // The result of the open is not checked: with faults armed it may fail, and a later
            // step finds the slot closed and tries again.
            if (rig.Slot(number).IsOpen())
                rig.CloseStream(number);
            else
                rig.OpenStream(number);
            return;
        }
        // RUN twice as often as the others, so that buffers flow between.
        static const KSSTATE kStates[] = {KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN,
                                          KSSTATE_RUN};
        const KSSTATE state = kStates[Uniform<size_t>(random, 0, 4)];
        // Any state may follow any other, so RUN can come straight from STOP. A closed stream is
        // skipped.
        rig.Slot(number).Use([&](Stream& stream) { rig.SetState(stream, state); });
        Pause(Uniform(random, 100u, 3000u));
    };
}

// Cancels requests of all the rigs from one thread. `rigs` must not be empty, since the first
// one's ledger is used.
std::function<void(Random&)> Canceller(std::vector<Rig*> rigs)
{
    return [rigs](Random& random) {
        Ledger& ledger = rigs.front()->Requests();
        ledger.Sweep();
        const Request request = ledger.Pick(random);
        // The ledger may have nothing to pick, and the request is then empty.
        if (request) {
            for (Rig* rig : rigs) {
                // The request does not tell which adapter it went to, so each is asked until one
                // takes the cancel; stopping there counts it once. A request that completed in the
                // meantime may be taken by none.
                if (rig->Adapter().Cancel(request)) {
                    rig->Counts().Add("cancels delivered");
                    break;
                }
            }
        }
        Pause(Uniform(random, 200u, 1500u));
    };
}

// A display event is not tied to one adapter. It is therefore counted once, on the first rig,
// while every rig has to renew its surface afterwards.
std::function<void(Random&)> DisplayEvents(std::vector<Rig*> rigs)
{
    return [rigs](Random& random) {
        if (Chance(random, 50)) {
            ddraw::FireDisplayModeChange();
            rigs.front()->Counts().Add("display-mode changes");
        } else {
            ddraw::FireDosBox();
            rigs.front()->Counts().Add("DOS boxes");
        }
        // For these 1 to 5 milliseconds the other clients keep sending requests before any surface
        // is renewed.
        Pause(Uniform(random, 1000u, 5000u));
        // The client renegotiates and hands over its surface again.
        for (Rig* rig : rigs)
            rig->RenewSurface();
        // Much longer than the gap above, so that the streams capture again before the next event.
        Pause(Uniform(random, 10000u, 40000u));
    };
}

// Arms one fault at a time among pool, I2C and DirectDraw. The buses are copied but the tally is
// held by reference and must outlive the client. What is counted is faults armed: one set for the
// 40th transaction may not strike before the run ends.
std::function<void(Random&)> Faults(std::vector<board::I2cBus*> buses, Tally& tally)
{
    return [buses, &tally](Random& random) {
        // The pause comes first, which keeps the rate low and gives an armed fault time to strike
        // before the next.
        Pause(Uniform(random, 2000u, 8000u));
        switch (Uniform(random, 0, 2)) {
        case 0:
            // The tag limits the fault to the driver's own allocations, one of its next eight.
            kernel::FailNthAllocation(Uniform<uint64_t>(random, 1, 8), host::kDriverPoolTag);
            tally.Add("pool faults armed");
            break;
        case 1:
            // There must be at least one bus: with none, size() - 1 would wrap to a huge index.
            buses[Uniform<size_t>(random, 0, buses.size() - 1)]->FailTransaction(
                Uniform<uint64_t>(random, 1, 40));
            tally.Add("I2C faults armed");
            break;
        default: {
            // Calls made while the streams open and capture. DD_DXAPI_REGISTER_CALLBACK is not
            // among them, so display-event registration is not made to fail here.
            static const DWORD kCalls[] = {DD_DXAPI_ADDVPCAPTUREBUFFER, DD_DXAPI_OPENVPCAPTUREDEVICE,
                                           DD_DXAPI_OPENVIDEOPORT, DD_DXAPI_OPENDIRECTDRAW,
                                           DD_DXAPI_FLUSHVPCAPTUREBUFFERS};
            ddraw::FailNthCall(kCalls[Uniform<size_t>(random, 0, std::size(kCalls) - 1)],
                               Uniform<uint64_t>(random, 1, 4));
            tally.Add("DirectDraw faults armed");
            break;
        }
        }
    };
}

}  // namespace stresstest::clients
