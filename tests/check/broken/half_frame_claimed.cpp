// Claims half the bytes of each frame it fills.
#include "tests/check/broken/support.h"

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (IsFilledRead(Srb))
        HeaderOf(Srb)->DataUsed /= 2;
    PassStreamRequestComplete(Object, Srb);
}
