// DriverEntry returns failure although the host accepted its registration.
#include "tests/check/broken/support.h"

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    PassRegisterAdapter(DriverObject, RegistryPath, Data);
    return STATUS_UNSUCCESSFUL;
}
