// Every object of the driver comes from the kernel's pool under one tag.
#ifndef VEXCAP_DEVICE_POOL_H
#define VEXCAP_DEVICE_POOL_H

#include "platform/kernel.h"

// "Wdm " in memory order.
#define VEXCAP_POOL_TAG 0x206D6457

// Class allocation from the pool: `new (NonPagedPool) T(...)` gives null
// when the pool is exhausted, and delete gives the block back.
#define DECLARE_POOL_OPERATORS()                                                   \
    static void *operator new(size_t size, POOL_TYPE poolType) noexcept           \
    {                                                                              \
        return ExAllocatePoolWithTag(poolType, size, VEXCAP_POOL_TAG);             \
    }                                                                              \
    static void operator delete(void *p) noexcept { ExFreePool(p); }               \
    static void operator delete(void *p, POOL_TYPE) noexcept { ExFreePool(p); }

#endif
