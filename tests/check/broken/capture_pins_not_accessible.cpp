// Announces every output of capture ranges as not data-accessible.
#include "tests/check/broken/support.h"

namespace {

BOOLEAN HasCaptureRange(const HW_STREAM_INFORMATION &Entry)
{
    // An entry with no formats counts as having no capture range. This test must come before
    // element 0 is read.
    if (Entry.NumberOfFormatArrayEntries == 0 || Entry.StreamFormatsArray == NULL)
        return FALSE;
    // The first range alone decides for the whole stream; later entries in the array are not
    // looked at.
    const GUID &Specifier = Entry.StreamFormatsArray[0]->Specifier;
    return IsGuid(Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO) ||
           IsGuid(Specifier, KSDATAFORMAT_SPECIFIER_VBI);
}

}  // namespace

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_STREAM_INFO) {
        for (ULONG i = 0; i < CatalogueHeaderOf(Srb)->NumberOfStreams; i++) {
            PHW_STREAM_INFORMATION Entry = CatalogueEntryOf(Srb, i);
            if (Entry->DataFlow == KSPIN_DATAFLOW_OUT && HasCaptureRange(*Entry))
                Entry->DataAccessible = FALSE;
        }
    }
    // The edits are made in the request's own catalogue before it is passed on, so the completion
    // carries the changed entries.
    PassDeviceRequestComplete(Extension, Srb);
}
