// The kernel handle table, shared by system threads and registry keys. A
// handle keeps its object alive until ZwClose; handle values are not used
// again, so a second close of the same handle is caught.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/kernel.h"

namespace vexsim::kernel {

struct KernelObject {
    virtual ~KernelObject() = default;
    // What ObReferenceObjectByHandle gives the driver: the object's body
    // (a thread's dispatcher header); null for an object it cannot
    // reference.
    virtual PVOID Body() { return nullptr; }
};

size_t OpenHandleCount();
size_t ObjectReferenceCount();

// Reports every open handle (with the call that opened it); true when
// there is none.
bool VerifyNoOpenHandles();
// Likewise for object references taken with ObReferenceObjectByHandle.
bool VerifyNoObjectReferences();

namespace detail {
HANDLE InsertHandle(std::shared_ptr<KernelObject> object, const char* kind, const void* caller);
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle);
}  // namespace detail

}  // namespace vexsim::kernel
