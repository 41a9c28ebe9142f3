// Many clients at once against boards whose video ports run fast: reads,
// tuner writes, adapter and stream requests, state changes with opens and
// closes, cancels, time-outs and display events, on one adapter or on
// several. Afterwards every request has completed exactly once with an
// outcome its kind allows, every adapter still captures, and the driver
// unloads leaving no pool, no thread and no verifier report.
#include <cctype>

#include "tests/stress/stress_rig.h"

namespace stresstest {
namespace {

struct CrewCase {
    const char* name;
    size_t adapters;
    size_t captureReaders;  // per adapter
    size_t vbiReaders;
    size_t controlClients;
    bool faults;           // pool, I2C and DirectDraw faults at a low rate
    bool surpriseRemoval;  // the host removes the running adapters at the end
};

const CrewCase kCrews[] = {
    {"one adapter, every kind of request", 1, 2, 1, 2, false, false},
    {"four adapters capturing", 4, 1, 1, 1, false, false},
    {"two adapters with faults", 2, 1, 1, 1, true, false},
    {"two adapters removed while running", 2, 1, 1, 1, false, true},
    {"two adapters with faults removed while running", 2, 1, 1, 1, true, true},
};

void PrintTo(const CrewCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConcurrentClients : public StressTest, public ::testing::WithParamInterface<CrewCase> {};

TEST_P(ConcurrentClients, EveryRequestCompletesOnceAndNothingIsLeft)
{
    const CrewCase& c = GetParam();
    StartRigs(c.adapters);
    ASSERT_EQ(rigs_.size(), c.adapters);
    for (Rig* rig : RigList()) {
        for (ULONG number : {kCapture, kVbi}) {
            ASSERT_TRUE(rig->OpenStream(number));
            rig->Slot(number).Use([&](Stream& stream) {
                rig->SetState(stream, KSSTATE_PAUSE);
                rig->SetState(stream, KSSTATE_RUN);
            });
        }
    }

    StartTime();
    Crew crew(seed_);
    for (Rig* rig : RigList()) {
        for (size_t i = 0; i < c.captureReaders; i++)
            crew.Spawn(clients::Reader(*rig, kCapture, 4));
        for (size_t i = 0; i < c.vbiReaders; i++)
            crew.Spawn(clients::Reader(*rig, kVbi, 4));
        for (size_t i = 0; i < c.controlClients; i++)
            crew.Spawn(clients::StreamControls(*rig));
        crew.Spawn(clients::TunerWriter(*rig));
        crew.Spawn(clients::AdapterProperties(*rig));
        crew.Spawn(clients::StateChanger(*rig));
    }
    crew.Spawn(clients::Canceller(RigList()));
    crew.Spawn(clients::DisplayEvents(RigList()));
    if (c.faults) {
        FaultsArmed() = true;
        crew.Spawn(clients::Faults(Buses(), tally_));
    }
    std::this_thread::sleep_for(StressDuration());
    crew.Finish();
    ClearFaults();

    if (c.surpriseRemoval) {
        // Capture and VBI run with reads queued as the board goes.
        for (Rig* rig : RigList()) {
            for (ULONG number : {kCapture, kVbi}) {
                if (!rig->OpenStream(number))
                    continue;
                rig->Slot(number).Use([&](Stream& stream) {
                    rig->SetState(stream, KSSTATE_PAUSE);
                    rig->SetState(stream, KSSTATE_RUN);
                    for (int i = 0; i < 3; i++) {
                        vexsim::host::DataParameters data;
                        data.buffer.assign(number == kCapture ? kFrameBytes : kVbiBytes, 0);
                        rig->Requests().Add(stream.SendDataAsync(SRB_READ_DATA, data), Kind::Read,
                                            number);
                    }
                });
            }
        }
        FinishRemoved(c.name, 1);
        EXPECT_EQ(tally_.Get("surprise removals"), static_cast<long>(c.adapters));
    } else {
        FinishRun(c.name, 1);
    }
    // Reads went through DirectDraw and came back filled on every adapter;
    // how many cancels and time-outs a run sees depends on the machine and
    // is in its record.
    EXPECT_GE(tally_.Get("reads filled"), static_cast<long>(c.adapters));
}

INSTANTIATE_TEST_SUITE_P(Crews, ConcurrentClients, ::testing::ValuesIn(kCrews),
                         [](const ::testing::TestParamInfo<CrewCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; p++) {
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             }
                             return name;
                         });

}  // namespace
}  // namespace stresstest
