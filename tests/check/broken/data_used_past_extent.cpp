// Reports sixteen bytes of data more than each frame's buffer holds.
#include "tests/check/broken/support.h"

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (IsFilledRead(Srb))
        HeaderOf(Srb)->DataUsed = HeaderOf(Srb)->FrameExtent + 16;
    PassStreamRequestComplete(Object, Srb);
}
