// A correct driver of another make: its brightness announces 16 to 235,
// the range of studio video, instead of 0 to 255, and a set outside that
// is refused before it reaches the chip. Gets stay inside, as only values
// it took reach the chip.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostLists = 4;
const LONG kLeast = 16;
const LONG kMost = 235;
KSPROPERTY_VALUES BrightnessValues;
KSPROPERTY_MEMBERSLIST BrightnessLists[kMostLists];
KSPROPERTY_STEPPING_LONG Stepping = {1, 0, {{kLeast, kMost}}};

// The brightness item with a values record whose range is kLeast to kMost.
void Narrow(KSPROPERTY_ITEM &item)
{
    if (item.Values == NULL || item.Values->MembersListCount > kMostLists)
        return;
    BrightnessValues = *item.Values;
    for (ULONG i = 0; i < BrightnessValues.MembersListCount; i++) {
        BrightnessLists[i] = item.Values->MembersList[i];
        KSPROPERTY_MEMBERSHEADER &header = BrightnessLists[i].MembersHeader;
        if (header.MembersFlags == KSPROPERTY_MEMBER_RANGES ||
            header.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES) {
            header.MembersSize = sizeof Stepping;
            header.MembersCount = 1;
            BrightnessLists[i].Members = &Stepping;
        }
    }
    BrightnessValues.MembersList = BrightnessLists;
    item.Values = &BrightnessValues;
}

}  // namespace

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PSTREAM_PROPERTY_DESCRIPTOR descriptor =
        Srb->Command == SRB_SET_DEVICE_PROPERTY ? Srb->CommandData.PropertyInfo : NULL;
    if (descriptor != NULL && IsGuid(descriptor->Property->Set, PROPSETID_VIDCAP_VIDEOPROCAMP) &&
        descriptor->Property->Id == KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS) {
        const LONG value = ((PKSPROPERTY_VIDEOPROCAMP_S)descriptor->PropertyInfo)->Value;
        if (value < kLeast || value > kMost) {
            Srb->Status = STATUS_INVALID_PARAMETER;
            PassDeviceRequestComplete(Srb->HwDeviceExtension, Srb);
            return;
        }
    }
    PassReceivePacket(Srb);
}

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PKSPROPERTY_ITEM item = DevicePropertyItemToChange(Srb, PROPSETID_VIDCAP_VIDEOPROCAMP,
                                                       KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS);
    if (item != NULL)
        Narrow(*item);
    PassDeviceRequestComplete(Extension, Srb);
}
