// Writes a byte past the format buffer of each intersection it answers.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PSTREAM_DATA_INTERSECT_INFO info =
        Srb->Command == SRB_GET_DATA_INTERSECTION ? Srb->CommandData.IntersectInfo : NULL;
    if (info != NULL && Srb->Status == STATUS_SUCCESS && info->SizeOfDataFormatBuffer != 0)
        ((PUCHAR)info->DataFormatBuffer)[info->SizeOfDataFormatBuffer] = 0;
    PassDeviceRequestComplete(Extension, Srb);
}
