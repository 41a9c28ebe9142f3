// Registers a buffer alignment that is no alignment less one.
#include "tests/check/broken/support.h"

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    Data->BufferAlignment = 5;
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}
