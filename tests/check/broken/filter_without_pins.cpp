// Registers its crossbar filter without pins.
#include "tests/check/broken/support.h"

// Passes the crossbar registration on with a pin count of 0 but its pin arrays unchanged; other
// categories keep their count.
NTSTATUS HookRegisterFilter(PDEVICE_OBJECT Device, const GUID *Category, ULONG PinCount,
                            BOOL *PinDirection, KSPIN_MEDIUM *Mediums, GUID *Categories)
{
    if (IsGuid(*Category, KSCATEGORY_CROSSBAR))
        PinCount = 0;
    return PassRegisterFilter(Device, Category, PinCount, PinDirection, Mediums, Categories);
}
