// Gives frames no valid presentation time, though the stream has a clock.
#include "tests/check/broken/support.h"

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (IsFilledRead(Srb))
        HeaderOf(Srb)->OptionsFlags &= ~KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    PassStreamRequestComplete(Object, Srb);
}
