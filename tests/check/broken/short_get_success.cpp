// Lets a crossbar caps get through with less than its record and answers
// it with success: the table it announces gives the item no least data
// size, and the driver's handler answers a short buffer with success.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostSets = 8;
const ULONG kMostItems = 16;
KSPROPERTY_SET Sets[kMostSets];
KSPROPERTY_ITEM CrossbarItems[kMostItems];

}  // namespace

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PHW_STREAM_HEADER header = Srb->Command == SRB_GET_STREAM_INFO ? CatalogueHeaderOf(Srb) : NULL;
    if (header != NULL && header->NumDevPropArrayEntries <= kMostSets) {
        for (ULONG i = 0; i < header->NumDevPropArrayEntries; i++) {
            Sets[i] = header->DevicePropertiesArray[i];
            if (!IsGuid(*Sets[i].Set, PROPSETID_VIDCAP_CROSSBAR) ||
                Sets[i].PropertiesCount > kMostItems)
                continue;
            for (ULONG k = 0; k < Sets[i].PropertiesCount; k++) {
                CrossbarItems[k] = Sets[i].PropertyItem[k];
                if (CrossbarItems[k].PropertyId == KSPROPERTY_CROSSBAR_CAPS)
                    CrossbarItems[k].MinData = 0;
            }
            Sets[i].PropertyItem = CrossbarItems;
        }
        header->DevicePropertiesArray = Sets;
    }
    PassDeviceRequestComplete(Extension, Srb);
}
