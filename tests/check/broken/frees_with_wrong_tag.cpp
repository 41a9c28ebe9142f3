// Frees its tagged blocks with a tag other than theirs.
#include "tests/check/broken/support.h"

VOID HookFreePool(PVOID Block, ULONG Tag, BOOLEAN WithTag)
{
    PassFreePool(Block, WithTag ? Tag ^ 0x20 : Tag, WithTag);
}
