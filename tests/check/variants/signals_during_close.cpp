// A correct driver of another make: a display notification that is still
// running when its video-port stream closes signals the stream's
// format-change event from within the close. The stream object is valid
// until the close completes and its events are already disabled, so the
// signal reaches no client.
#include "tests/check/broken/support.h"
#include "streams/stream_extension.h"

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_CLOSE_STREAM) {
        switch (Srb->StreamObject->StreamNumber) {
        case STREAM_VIDEOPORT:
            PassSignalStreamEvents(Srb->StreamObject, &MY_KSEVENTSETID_VPNOTIFY,
                                   KSEVENT_VPNOTIFY_FORMATCHANGE);
            break;
        case STREAM_VPVBI:
            PassSignalStreamEvents(Srb->StreamObject, &MY_KSEVENTSETID_VPVBINOTIFY,
                                   KSEVENT_VPVBINOTIFY_FORMATCHANGE);
            break;
        default:
            break;
        }
    }
    PassReceivePacket(Srb);
}
