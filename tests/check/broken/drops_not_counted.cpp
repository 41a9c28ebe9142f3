// Never counts a dropped video frame.
#include "tests/check/broken/support.h"

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PKS_FRAME_INFO info = VideoFrameInfoOf(Srb);
    if (info != NULL)
        info->DropCount = 0;
    PassStreamRequestComplete(Object, Srb);
}
