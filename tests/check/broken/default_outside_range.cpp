// Announces a brightness default outside its range.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostSets = 8;
const ULONG kMostItems = 16;
const ULONG kMostLists = 4;
KSPROPERTY_SET Sets[kMostSets];
KSPROPERTY_ITEM ProcAmpItems[kMostItems];
KSPROPERTY_VALUES BrightnessValues;
KSPROPERTY_MEMBERSLIST BrightnessLists[kMostLists];
const LONG kOutside = 300;

// The brightness item with a values record whose default is kOutside.
void MoveDefault(KSPROPERTY_ITEM &item)
{
    if (item.Values == NULL || item.Values->MembersListCount > kMostLists)
        return;
    BrightnessValues = *item.Values;
    for (ULONG i = 0; i < BrightnessValues.MembersListCount; i++) {
        BrightnessLists[i] = item.Values->MembersList[i];
        if (BrightnessLists[i].MembersHeader.MembersFlags == KSPROPERTY_MEMBER_VALUES)
            BrightnessLists[i].Members = &kOutside;
    }
    BrightnessValues.MembersList = BrightnessLists;
    item.Values = &BrightnessValues;
}

}  // namespace

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PHW_STREAM_HEADER header = Srb->Command == SRB_GET_STREAM_INFO ? CatalogueHeaderOf(Srb) : NULL;
    if (header != NULL && header->NumDevPropArrayEntries <= kMostSets) {
        for (ULONG i = 0; i < header->NumDevPropArrayEntries; i++) {
            Sets[i] = header->DevicePropertiesArray[i];
            if (!IsGuid(*Sets[i].Set, PROPSETID_VIDCAP_VIDEOPROCAMP) ||
                Sets[i].PropertiesCount > kMostItems)
                continue;
            for (ULONG k = 0; k < Sets[i].PropertiesCount; k++) {
                ProcAmpItems[k] = Sets[i].PropertyItem[k];
                if (ProcAmpItems[k].PropertyId == KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS)
                    MoveDefault(ProcAmpItems[k]);
            }
            Sets[i].PropertyItem = ProcAmpItems;
        }
        header->DevicePropertiesArray = Sets;
    }
    PassDeviceRequestComplete(Extension, Srb);
}
