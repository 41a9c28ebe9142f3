// Does nothing when a request times out.
#include "tests/check/broken/support.h"

VOID HookTimeoutPacket(PHW_STREAM_REQUEST_BLOCK)
{
}
