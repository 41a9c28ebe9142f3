// Never signals the events it announces.
#include "tests/check/broken/support.h"

VOID HookSignalStreamEvents(PHW_STREAM_OBJECT, const GUID *, ULONG)
{
}
