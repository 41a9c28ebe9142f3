// Writes into a format buffer it refuses as too small.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PSTREAM_DATA_INTERSECT_INFO info =
        Srb->Command == SRB_GET_DATA_INTERSECTION ? Srb->CommandData.IntersectInfo : NULL;
    if (info != NULL && Srb->Status == STATUS_BUFFER_TOO_SMALL &&
        info->SizeOfDataFormatBuffer != 0)
        *(PUCHAR)info->DataFormatBuffer = 0xFF;
    PassDeviceRequestComplete(Extension, Srb);
}
