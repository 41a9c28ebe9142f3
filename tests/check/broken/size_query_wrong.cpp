// Answers the data intersection's size query with four bytes too many.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PSTREAM_DATA_INTERSECT_INFO info =
        Srb->Command == SRB_GET_DATA_INTERSECTION ? Srb->CommandData.IntersectInfo : NULL;
    if (info != NULL && Srb->Status == STATUS_SUCCESS &&
        info->SizeOfDataFormatBuffer == sizeof(ULONG))
        *(PULONG)info->DataFormatBuffer += 4;
    PassDeviceRequestComplete(Extension, Srb);
}
