// vexcount: the driver's own work in deterministic phases, for callgrind.
// Run under valgrind --tool=callgrind; each phase ends with a dump of the
// counts named after it, and the report sums the instructions of the
// driver module's own code in each dump.
//   setup          the driver loaded, one board, the video streams at RUN
//   buffers:N      N buffers, one at a time: two fields, the completed
//                  read back at the client and sent again, and DirectDraw
//                  holding every read again (twice, to show the count is
//                  the same)
//   states:N       N state changes of the capture stream, RUN to PAUSE and
//                  back, with the reads in flight
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/rig.h"
#include "platform/ksmedia.h"

namespace {

using namespace vexsim;
using namespace vexbench;

constexpr size_t kInFlight = 4;
constexpr int kBuffers = 200;
constexpr int kStateChanges = 40;

void Dump(const std::string& name)
{
    CALLGRIND_DUMP_STATS_AT(name.c_str());
}

void Buffers(Board& board, ReadQueue& reads, int count)
{
    for (int i = 0; i < count; ++i) {
        ddraw::Step(board.Port(), 2);
        reads.WaitOldest();
        reads.Recycle();
        WaitUntilHeld(DDOPENCAPTURE_VIDEO, kInFlight);
    }
}

}  // namespace

int main()
{
    {
        Rig rig;
        Board& board = rig.At(0);
        ddraw::SetPictureSource(board.Port(), [](const ddraw::FieldPicture&, uint8_t*, size_t) {});
        board.OpenVideo(320, 240);
        ReadQueue reads(board.Capture(), board.FrameBytes());
        reads.Send(kInFlight);
        WaitUntilHeld(DDOPENCAPTURE_VIDEO, kInFlight);
        Dump("setup");

        for (int run = 0; run < 2; ++run) {
            Buffers(board, reads, kBuffers);
            Dump("buffers:" + std::to_string(kBuffers));
        }

        for (int i = 0; i < kStateChanges; ++i) {
            const KSSTATE state = i % 2 == 0 ? KSSTATE_PAUSE : KSSTATE_RUN;
            if (board.Capture().SetState(state).status != STATUS_SUCCESS)
                Fail("the capture stream refused a state");
            WaitUntilHeld(DDOPENCAPTURE_VIDEO, state == KSSTATE_RUN ? kInFlight : 0);
        }
        Dump("states:" + std::to_string(kStateChanges));
        reads.StopAndWait();
    }
    std::printf("vexcount: done\n");
    return 0;
}
