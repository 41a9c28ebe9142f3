// Keeps one flag per stream for its events instead of a count: the first
// disable stops every client's signals, though another client still has
// the event enabled.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostStreams = 8;
volatile LONG Listening[kMostStreams];

}  // namespace

NTSTATUS HookEventRoutine(PHW_EVENT_DESCRIPTOR Descriptor)
{
    const ULONG Number = Descriptor->StreamObject->StreamNumber;
    if (Number >= kMostStreams)
        return PassEventRoutine(Descriptor);
    const LONG Want = Descriptor->Enable ? 1 : 0;
    if (InterlockedExchange(&Listening[Number], Want) == Want)
        return STATUS_SUCCESS;
    return PassEventRoutine(Descriptor);
}
