// Seeded random sequences of state changes on the capture and VBI streams,
// STOP, ACQUIRE, PAUSE and RUN in any order with opens and closes among
// them, while readers keep reads queued and the video port runs fast. Each
// step is checked against what the state table promises the client: the
// change succeeds, the stream reports the new state, and a read sent in it
// completes at once (STOP), waits (ACQUIRE, PAUSE) or comes back filled
// (RUN); a stop leaves no read of the stream waiting. A tuner change is
// held while the VBI stream is open and given back by its next frame (which
// may come in ACQUIRE after RUN), by a newer change or by the VBI stream's
// close.
#include <chrono>

#include "tests/stress/stress_rig.h"
#include "tests/support/records.h"

namespace stresstest {
namespace {

constexpr long kMinimumSteps = 200;
constexpr std::chrono::seconds kEventually{60};

struct StreamModel {
    KSSTATE state = KSSTATE_STOP;
    // From RUN to the next PAUSE or STOP DirectDraw fills buffers: ACQUIRE
    // keeps them out.
    bool framesCome = false;
    std::vector<Request> probes;  // reads this test sent, oldest first
};

class StateSequences : public StressTest {
protected:
    // The state the stream reports, with the status the client gets.
    void ExpectReportedState(Stream& stream, KSSTATE expected)
    {
        const Request get = stream.SendControlAsync(SRB_GET_STREAM_STATE);
        ASSERT_TRUE(get.Wait(kEventually));
        EXPECT_EQ(get.Srb()->CommandData.StreamState, expected)
            << "stream " << stream.StreamNumber();
        EXPECT_EQ(get.Result().status,
                  expected == KSSTATE_PAUSE ? STATUS_NO_DATA_DETECTED : STATUS_SUCCESS);
        ledger_.Add(get, Kind::Control, stream.StreamNumber());
    }

    Request Probe(Stream& stream)
    {
        vexsim::host::DataParameters data;
        data.buffer.assign(stream.StreamNumber() == kCapture ? kFrameBytes : kVbiBytes, 0);
        data.timeoutSeconds = 0;
        const Request read = stream.SendDataAsync(SRB_READ_DATA, data);
        ledger_.Add(read, Kind::Read, stream.StreamNumber());
        return read;
    }

    // A tuner change written to the analog video input: held while the VBI
    // stream is open, and it takes the place of one held before; with no
    // VBI stream it completes at once.
    void SendTunerChange(Rig& rig, const StreamModel& vbi, bool vbiOpen)
    {
        rig.Slot(kAnalog).Use([&](Stream& analog) {
            vexsim::host::DataParameters data;
            KS_TVTUNER_CHANGE_INFO change{KS_TVTUNER_CHANGE_END_TUNE, 1, 1, 7};
            data.buffer = vextest::BytesOf(change);
            data.timeoutSeconds = 0;
            const Request write = analog.SendDataAsync(SRB_WRITE_DATA, data);
            ledger_.Add(write, Kind::TunerWrite, kAnalog);
            if (!vbiOpen) {
                EXPECT_TRUE(write.IsCompleted()) << "no VBI stream holds the change";
                return;
            }
            if (!vbi.framesCome) {
                EXPECT_FALSE(write.IsCompleted()) << "the change waits for a VBI frame";
            }
            // Replaced now, or being given back by a frame that took it.
            if (heldChange_) {
                EXPECT_TRUE(heldChange_.Wait(kEventually)) << "a new change replaces the held one";
            }
            heldChange_ = write;
        });
    }

    // What the reads of the stream must show once it is in `state`.
    void ExpectProbes(Stream& stream, StreamModel& model)
    {
        const Request probe = Probe(stream);
        switch (model.state) {
        case KSSTATE_STOP:
            EXPECT_TRUE(probe.IsCompleted()) << "a read of a stopped stream completes at once";
            for (const Request& earlier : model.probes)
                EXPECT_TRUE(earlier.IsCompleted()) << "a stop leaves no read waiting";
            model.probes.clear();
            break;
        case KSSTATE_ACQUIRE:
        case KSSTATE_PAUSE:
            EXPECT_FALSE(probe.IsCompleted()) << "a read waits while the stream is not running";
            model.probes.push_back(probe);
            break;
        case KSSTATE_RUN:
            model.probes.push_back(probe);
            for (const Request& read : model.probes) {
                ASSERT_TRUE(read.Wait(kEventually)) << "a running stream fills its reads";
                EXPECT_EQ(read.StreamHeader()->DataUsed, read.StreamHeader()->FrameExtent);
            }
            model.probes.clear();
            // The VBI frame that filled the read reported the change.
            if (stream.StreamNumber() == kVbi && heldChange_) {
                EXPECT_TRUE(heldChange_.Wait(kEventually)) << "a VBI frame reports the held change";
                heldChange_ = Request();
            }
            break;
        }
    }

    Request heldChange_;
};

TEST_F(StateSequences, RandomOrderWithOpenAndClose)
{
    StartRigs(1);
    ASSERT_EQ(rigs_.size(), 1u);
    Rig& rig = *rigs_[0];
    Crew readers(seed_ + 1);
    readers.Spawn(clients::Reader(rig, kCapture, 3));
    readers.Spawn(clients::Reader(rig, kVbi, 3));

    Random random(seed_);
    StreamModel models[kStreams];
    const auto end = std::chrono::steady_clock::now() + StressDuration();
    long steps = 0;
    for (; steps < kMinimumSteps || std::chrono::steady_clock::now() < end; steps++) {
        const ULONG number = std::uniform_int_distribution<int>(0, 1)(random) ? kCapture : kVbi;
        StreamModel& model = models[number];
        if (std::uniform_int_distribution<int>(0, 9)(random) == 0) {
            if (rig.Slot(number).IsOpen()) {
                rig.CloseStream(number);
                for (const Request& read : model.probes)
                    EXPECT_TRUE(read.IsCompleted()) << "a closed stream leaves no read waiting";
                model = StreamModel();
                if (number == kVbi && heldChange_) {
                    EXPECT_TRUE(heldChange_.Wait(kEventually)) << "the VBI close gives the change back";
                    heldChange_ = Request();
                }
            } else {
                ASSERT_TRUE(rig.OpenStream(number));
            }
            if (number == kVbi)
                SendTunerChange(rig, models[kVbi], rig.Slot(kVbi).IsOpen());
            continue;
        }
        const KSSTATE state = static_cast<KSSTATE>(std::uniform_int_distribution<int>(0, 3)(random));
        const bool open = rig.Slot(number).Use([&](Stream& stream) {
            ASSERT_EQ(rig.SetState(stream, state), STATUS_SUCCESS)
                << "step " << steps << ": stream " << number << " from " << model.state
                << " to " << state;
            model.state = state;
            if (state != KSSTATE_ACQUIRE)
                model.framesCome = state == KSSTATE_RUN;
            ExpectReportedState(stream, state);
            if (number == kVbi)
                SendTunerChange(rig, model, true);
            ExpectProbes(stream, model);
        });
        if (!open) {
            ASSERT_TRUE(rig.OpenStream(number));
        }
        if (HasFatalFailure())
            break;
    }
    readers.Finish();
    FinishRun("random state sequences", steps);
}

}  // namespace
}  // namespace stresstest
