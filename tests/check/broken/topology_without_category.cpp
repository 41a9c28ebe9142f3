// Announces a topology that names no category.
#include "tests/check/broken/support.h"

namespace {

KSTOPOLOGY Topology;

}  // namespace

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PHW_STREAM_HEADER header = Srb->Command == SRB_GET_STREAM_INFO ? CatalogueHeaderOf(Srb) : NULL;
    // A null topology stays null. Otherwise the count is changed in a static copy, which leaves
    // the driver's own topology intact and stays valid after this hook returns.
    if (header != NULL && header->Topology != NULL) {
        Topology = *header->Topology;
        Topology.CategoriesCount = 0;
        header->Topology = &Topology;
    }
    PassDeviceRequestComplete(Extension, Srb);
}
