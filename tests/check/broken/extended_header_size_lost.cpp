// Leaves the video frame information's size at 0.
#include "tests/check/broken/support.h"

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PKS_FRAME_INFO info = VideoFrameInfoOf(Srb);
    if (info != NULL)
        info->ExtendedHeaderSize = 0;
    PassStreamRequestComplete(Object, Srb);
}
