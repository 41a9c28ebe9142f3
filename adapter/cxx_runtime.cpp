// What the compiler needs from a C++ runtime, inside the driver: objects
// are freed back to the pool, and a pure virtual call stops the machine.
#include "platform/kernel.h"

void operator delete(void *p) noexcept
{
    ExFreePool(p);
}

void operator delete(void *p, size_t) noexcept
{
    ExFreePool(p);
}

extern "C" void __cxa_pure_virtual()
{
    __builtin_trap();
}
