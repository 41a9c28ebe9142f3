// Claims half the bytes of each frame of a video picture smaller than the
// default 320 x 240.
#include "tests/check/broken/support.h"

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (IsFilledRead(Srb) && Object->StreamNumber == 0 && HeaderOf(Srb)->FrameExtent < 153600)
        HeaderOf(Srb)->DataUsed = HeaderOf(Srb)->FrameExtent / 2;
    PassStreamRequestComplete(Object, Srb);
}
