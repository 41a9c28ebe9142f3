// Gives every read back empty, as if no field ever arrived.
#include "tests/check/broken/support.h"

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (IsFilledRead(Srb)) {
        HeaderOf(Srb)->DataUsed = 0;
        HeaderOf(Srb)->OptionsFlags = 0;
    }
    PassStreamRequestComplete(Object, Srb);
}
