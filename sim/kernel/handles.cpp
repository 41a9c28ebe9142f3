/*
 * Keeps two process-wide tables, each under its own mutex: open handles by value, and counted
 * references by object body. InsertHandle fills the first and ZwClose empties it;
 * ObReferenceObjectByHandle looks a handle up there, lets go of that lock, then counts a reference
 * in the second, which ObfDereferenceObject counts down. Each table holds a share of the object,
 * so a referenced object outlives the closing of its handle. The two Verify functions report what
 * is still left in the tables.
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
    // Only ever raised, so a closed handle's value is not given out again and a stale handle is
    // not found, rather than naming a newer object. Starting at 4 keeps the null handle out of the
    // table.
    ULONG_PTR next = 4;  // handle values are multiples of 4
};

// Object references by body, with their count and the call that took the
// first.
struct Reference {
    std::shared_ptr<KernelObject> object;
    ULONG count = 0;
    const void* taker = nullptr;
};

struct ReferenceTable {
    std::mutex lock;
    std::map<PVOID, Reference> references;
};

ReferenceTable& TheReferences()
{
    // Allocated and never deleted, so threads still running while the process exits can use the
    // table.
    static ReferenceTable* table = new ReferenceTable;
    return *table;
}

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
    // Entries are copied out so that the reports are made without the table lock; the copies also
    // keep the objects alive meanwhile. Nothing is closed here, so a second call reports the same
    // handles again.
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

// Counts bodies, not references: one body referenced three times counts as 1.
size_t ObjectReferenceCount()
{
    std::lock_guard<std::mutex> guard(TheReferences().lock);
    return TheReferences().references.size();
}

bool VerifyNoObjectReferences()
{
    std::vector<Reference> left;
    {
        std::lock_guard<std::mutex> guard(TheReferences().lock);
        for (const auto& entry : TheReferences().references)
            left.push_back(entry.second);
    }
    for (const Reference& reference : left)
        ReportViolation(rules::ReferenceLeft, reference.taker, "taken at the caller");
    return left.empty();
}

namespace detail {

HANDLE InsertHandle(std::shared_ptr<KernelObject> object, const char* kind, const void* caller)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    const ULONG_PTR value = table.next;
    table.next += 4;
    table.entries.emplace(value, Entry{std::move(object), kind, caller});
    return reinterpret_cast<HANDLE>(value);
}

// Null for a handle not in the table. The share returned keeps the object alive even if another
// thread closes the handle right after.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.entries.find(Key(handle));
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
            // Moved out before the erase, so that if this is the last share, the object's
            // destructor runs without the table lock.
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

extern "C" NTSYSAPI NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK,
                                                            POBJECT_TYPE, KPROCESSOR_MODE,
                                                            PVOID* Object,
                                                            POBJECT_HANDLE_INFORMATION)
{
    const void* caller = __builtin_return_address(0);
    detail::RequirePassiveLevel("ObReferenceObjectByHandle", caller);
    const std::shared_ptr<KernelObject> object = detail::ReferenceHandle(Handle);
    if (!object)
        return STATUS_INVALID_HANDLE;
    const PVOID body = object->Body();
    // Checked before anything is counted, so a failed call leaves no reference to give back.
    if (body == nullptr || Object == nullptr)
        return STATUS_OBJECT_TYPE_MISMATCH;
    {
        ReferenceTable& table = TheReferences();
        std::lock_guard<std::mutex> guard(table.lock);
        // A body not yet listed gets a new entry with count 0, and only that first reference
        // stores the object and the caller. A second one, even through another handle, just makes
        // the count 2.
        Reference& reference = table.references[body];
        if (reference.count++ == 0) {
            reference.object = object;
            reference.taker = caller;
        }
    }
    *Object = body;
    return STATUS_SUCCESS;
}

extern "C" NTSYSAPI LONG_PTR FASTCALL ObfDereferenceObject(PVOID Object)
{
    const void* caller = __builtin_return_address(0);
    std::shared_ptr<KernelObject> released;  // dropped after the table lock
    LONG_PTR left = 0;
    {
        ReferenceTable& table = TheReferences();
        std::lock_guard<std::mutex> guard(table.lock);
        const auto found = table.references.find(Object);
        if (found == table.references.end()) {
            ReportViolation(rules::NotReferenced, caller);
            return 0;
        }
        // With a count of 2, the first call returns 1 and keeps the entry; the second returns 0
        // and removes it.
        left = --found->second.count;
        if (left == 0) {
            released = std::move(found->second.object);
            table.references.erase(found);
        }
    }
    return left;
}
