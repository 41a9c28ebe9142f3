// Takes a brightness of exactly one past its maximum of 255 and keeps it:
// the set answers success and later gets return 256.
#include "tests/check/broken/support.h"

namespace {

const LONG kOnePast = 256;
// Set requests write this and completed gets read it. It holds only 0 or 256.
volatile LONG Kept;  // 0: none kept

BOOLEAN IsBrightness(PSTREAM_PROPERTY_DESCRIPTOR Descriptor)
{
    return IsGuid(Descriptor->Property->Set, PROPSETID_VIDCAP_VIDEOPROCAMP) &&
           Descriptor->Property->Id == KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS;
}

}  // namespace

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    // PropertyInfo is a member of the CommandData union and is meaningful only for property
    // commands, so the command is tested before it is read.
    PSTREAM_PROPERTY_DESCRIPTOR descriptor =
        Srb->Command == SRB_SET_DEVICE_PROPERTY ? Srb->CommandData.PropertyInfo : NULL;
    if (descriptor != NULL && IsBrightness(descriptor)) {
        const LONG value = ((PKSPROPERTY_VIDEOPROCAMP_S)descriptor->PropertyInfo)->Value;
        // Any other brightness ends the override: a set of 255 stores 0 here and goes on to
        // PassReceivePacket, and later gets keep the value they were answered with.
        Kept = value == kOnePast ? kOnePast : 0;
        if (value == kOnePast) {
            Srb->Status = STATUS_SUCCESS;
            // The request is completed here and must not also reach PassReceivePacket, so 256
            // lives only in Kept.
            PassDeviceRequestComplete(Srb->HwDeviceExtension, Srb);
            return;
        }
    }
    PassReceivePacket(Srb);
}

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PSTREAM_PROPERTY_DESCRIPTOR descriptor =
        Srb->Command == SRB_GET_DEVICE_PROPERTY ? Srb->CommandData.PropertyInfo : NULL;
    if (descriptor != NULL && Srb->Status == STATUS_SUCCESS && IsBrightness(descriptor) &&
        Kept != 0)
        ((PKSPROPERTY_VIDEOPROCAMP_S)descriptor->PropertyInfo)->Value = Kept;
    PassDeviceRequestComplete(Extension, Srb);
}
