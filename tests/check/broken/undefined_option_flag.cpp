// Sets an option flag the definitions do not have on every frame.
#include "tests/check/broken/support.h"

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (IsFilledRead(Srb))
        HeaderOf(Srb)->OptionsFlags |= 0x400;
    PassStreamRequestComplete(Object, Srb);
}
