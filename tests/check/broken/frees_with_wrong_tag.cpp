// Frees its blocks, all allocated with the driver's tag, naming another tag.
#include "device/pool.h"
#include "tests/check/broken/support.h"

VOID HookFreePool(PVOID Block, ULONG Tag, BOOLEAN WithTag)
{
    (void)Tag;
    (void)WithTag;
    PassFreePool(Block, VEXCAP_POOL_TAG ^ 0x20, TRUE);
}
