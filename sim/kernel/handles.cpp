/*
 * Maps handle values to shared references on kernel objects, in one process-wide table under a
 * single mutex. InsertHandle stores a reference with the kind and the opening call,
 * ReferenceHandle hands out further references, and ZwClose drops the table's own. An object
 * therefore outlives its handle while someone still holds a reference. Violations are reported,
 * and closed objects released, only after the table's mutex is let go.
 */
#include "sim/kernel/handles.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/kernel/thread_state.h"
#include "sim/kernel/verifier.h"

namespace vexsim::kernel {
namespace {

struct Entry {
    std::shared_ptr<KernelObject> object;
    const char* kind;
    const void* opener;
};

struct HandleTable {
    std::mutex lock;
    std::map<ULONG_PTR, Entry> entries;
    // Starting above zero keeps a null handle from matching an entry; the values run 4, 8, 12.
    ULONG_PTR next = 4;  // handle values are multiples of 4
};

HandleTable& TheTable()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

ULONG_PTR Key(HANDLE handle)
{
    return reinterpret_cast<ULONG_PTR>(handle);
}

}  // namespace

size_t OpenHandleCount()
{
    std::lock_guard<std::mutex> guard(TheTable().lock);
    return TheTable().entries.size();
}

bool VerifyNoOpenHandles()
{
    // A snapshot, so reporting runs without the lock; the copies keep the objects alive until it
    // is done.
    std::vector<Entry> open;
    {
        std::lock_guard<std::mutex> guard(TheTable().lock);
        for (const auto& entry : TheTable().entries)
            open.push_back(entry.second);
    }
    for (const Entry& entry : open)
        ReportViolation(rules::HandleLeft, entry.opener,
                        std::string(entry.kind) + " handle, opened at the caller");
    return open.empty();
}

namespace detail {

// The object must not be null, since ZwClose takes a null reference to mean that the handle was
// not found.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object, const char* kind, const void* caller)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    const ULONG_PTR value = table.next;
    table.next += 4;
    table.entries.emplace(value, Entry{std::move(object), kind, caller});
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.entries.find(Key(handle));
    // The reference is copied under the lock, so a concurrent ZwClose cannot destroy the object
    // first; an unknown handle gives null.
    return found == table.entries.end() ? nullptr : found->second.object;
}

}  // namespace detail
}  // namespace vexsim::kernel

using namespace vexsim::kernel;

extern "C" NTSYSAPI NTSTATUS NTAPI ZwClose(HANDLE Handle)
{
    const void* caller = __builtin_return_address(0);
    detail::RequirePassiveLevel("ZwClose", caller);
    std::shared_ptr<KernelObject> released;  // dropped after the table lock
    {
        HandleTable& table = TheTable();
        std::lock_guard<std::mutex> guard(table.lock);
        const auto found = table.entries.find(Key(Handle));
        if (found != table.entries.end()) {
            // Moved out first, as erasing the entry would otherwise drop the reference under the
            // lock.
            released = std::move(found->second.object);
            table.entries.erase(found);
        }
    }
    if (!released) {
        ReportViolation(rules::InvalidHandle, caller);
        return STATUS_INVALID_HANDLE;
    }
    return STATUS_SUCCESS;
}
