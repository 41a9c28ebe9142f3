// Gives frames twice their duration.
#include "tests/check/broken/support.h"

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (IsFilledRead(Srb))
        HeaderOf(Srb)->Duration *= 2;
    PassStreamRequestComplete(Object, Srb);
}
