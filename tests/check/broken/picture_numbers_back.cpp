// Numbers every fifth video frame two pictures back.
#include "tests/check/broken/support.h"

namespace {

LONG Frames;

}  // namespace

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PKS_FRAME_INFO info = VideoFrameInfoOf(Srb);
    if (info != NULL && InterlockedIncrement(&Frames) % 5 == 0)
        info->PictureNumber -= 2;
    PassStreamRequestComplete(Object, Srb);
}
