// Announces a brightness default outside its range.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostLists = 4;
KSPROPERTY_VALUES BrightnessValues;
KSPROPERTY_MEMBERSLIST BrightnessLists[kMostLists];
const LONG kOutside = 300;

// The brightness item with a values record whose default is kOutside.
void MoveDefault(KSPROPERTY_ITEM &item)
{
    // The copy has room for four lists; an item with more, or with no values at all, stays as it
    // is.
    if (item.Values == NULL || item.Values->MembersListCount > kMostLists)
        return;
    // The record and its lists are copied to static storage because the item still points at them
    // after this function returns, and the original record is left unwritten.
    BrightnessValues = *item.Values;
    for (ULONG i = 0; i < BrightnessValues.MembersListCount; i++) {
        BrightnessLists[i] = item.Values->MembersList[i];
        // Only lists of plain values are pointed at kOutside; range lists keep their members.
        if (BrightnessLists[i].MembersHeader.MembersFlags == KSPROPERTY_MEMBER_VALUES)
            BrightnessLists[i].Members = &kOutside;
    }
    // Until this line the copied record still refers to the original lists.
    BrightnessValues.MembersList = BrightnessLists;
    item.Values = &BrightnessValues;
}

}  // namespace

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PKSPROPERTY_ITEM item = DevicePropertyItemToChange(Srb, PROPSETID_VIDCAP_VIDEOPROCAMP,
                                                       KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS);
    if (item != NULL)
        MoveDefault(*item);
    PassDeviceRequestComplete(Extension, Srb);
}
