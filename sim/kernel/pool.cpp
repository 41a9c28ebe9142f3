// The pool: blocks from the C heap behind a hidden header, the set of live
// blocks, accounting by tag and injected failures. Fresh blocks are filled
// with a pattern, as pool memory is not zeroed; under AddressSanitizer the
// header is poisoned, so a driver that writes before its block is caught.
#include "sim/kernel/pool.h"

#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "sim/kernel/thread_state.h"
#include "sim/kernel/verifier.h"

namespace vexsim::kernel {
namespace {

constexpr uint32_t kHeaderMagic = 0x6C6F6F50;  // "Pool"
constexpr unsigned char kFreshFill = 0xA5;

// The header before each block: its fields, then the magic, which ends
// the header right before the block, where a stray write before the block
// lands. Its size keeps blocks 16-byte aligned.
struct HeaderFields {
    size_t size;
    ULONG tag;
    POOL_TYPE type;
};
// On a 64-bit build the fields take 16 bytes and the magic 4, so (20 + 15) / 16 * 16 = 32, with
// the magic in bytes 28 to 31.
constexpr size_t kHeaderSize = (sizeof(HeaderFields) + sizeof(uint32_t) + 15) / 16 * 16;

// Two independent kinds of fault: a one-shot countdown, optionally limited to one tag, and a set
// of tags that fail until cleared.
struct Faults {
    uint64_t countdown = 0;  // 0: no nth-allocation failure armed
    std::optional<ULONG> countdownTag;
    std::unordered_set<ULONG> failingTags;
    std::vector<PoolBlock> injected;  // allocations these faults failed
};

// The lock guards every other member. An address is in `live` or in `freed`, not in both.
struct Pool {
    std::mutex lock;
    std::unordered_map<const void*, PoolBlock> live;
    std::unordered_set<const void*> freed;  // freed and not handed out again
    uint64_t allocations = 0;
    std::unordered_map<ULONG, uint64_t> allocationsByTag;
    Faults faults;
};

Pool& ThePool()
{
    static Pool* pool = new Pool;
    return *pool;
}

unsigned char* HeaderOf(PVOID block)
{
    return static_cast<unsigned char*>(block) - kHeaderSize;
}

// Compares the header with the copy kept in the live map, which a stray write next to the block
// does not reach. The header must be unpoisoned first, or AddressSanitizer would report these
// reads.
bool HeaderIntact(PVOID block, const PoolBlock& info)
{
    const unsigned char* header = HeaderOf(block);
    HeaderFields fields;
    uint32_t magic;
    std::memcpy(&fields, header, sizeof fields);
    std::memcpy(&magic, header + kHeaderSize - sizeof magic, sizeof magic);
    return magic == kHeaderMagic && fields.size == info.size && fields.tag == info.tag &&
           fields.type == info.type;
}

std::string PoolTypeName(POOL_TYPE type)
{
    switch (type) {
    case NonPagedPool:
        return "NonPagedPool";
    case PagedPool:
        return "PagedPool";
    case NonPagedPoolCacheAligned:
        return "NonPagedPoolCacheAligned";
    case PagedPoolCacheAligned:
        return "PagedPoolCacheAligned";
    default:
        return "pool type " + std::to_string(type);
    }
}

bool IsPaged(POOL_TYPE type)
{
    // The low bit of the pool type marks paged memory, so this covers the cache-aligned variants
    // as well.
    return (type & 1) != 0;
}

void CheckPagedPoolIrql(POOL_TYPE type, const void* caller)
{
    if (IsPaged(type) && detail::CurrentThread().irql >= DISPATCH_LEVEL)
        ReportViolation(rules::PagedPoolAtRaisedIrql, caller, PoolTypeName(type));
}

// Counts the allocation and says whether an injected fault fails it. The
// pool lock is held.
bool DecideFailure(Pool& pool, ULONG tag)
{
    ++pool.allocations;
    ++pool.allocationsByTag[tag];
    Faults& faults = pool.faults;
    // A countdown with a tag ignores other tags. With n = 2, the first matching allocation takes
    // it to 1 and succeeds; the second takes it to 0 and fails.
    if (faults.countdown != 0 && (!faults.countdownTag || *faults.countdownTag == tag)) {
        if (--faults.countdown == 0) {
            // Zero already disarms the countdown; dropping the tag leaves no trace of the old
            // fault.
            faults.countdownTag.reset();
            return true;
        }
    }
    // Reached even when the countdown has just ticked, so an allocation failed by its tag still
    // uses up one step of an armed countdown.
    return faults.failingTags.count(tag) != 0;
}

// The same, keeping what a fault failed. The pool lock is held.
bool CountAndDecideFailure(Pool& pool, const PoolBlock& asked)
{
    if (!DecideFailure(pool, asked.tag))
        return false;
    pool.faults.injected.push_back(asked);
    return true;
}

std::string Describe(const PoolBlock& block)
{
    return std::to_string(block.size) + " bytes of " + PoolTypeName(block.type) + " with tag '" +
           PoolTagText(block.tag) + "'";
}

}  // namespace

std::string PoolTagText(ULONG tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // Takes the lowest byte first: 0x6C6F6F50 yields 0x50, 0x6F, 0x6F, 0x6C, which reads
        // "Pool".
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return text;
}

// Returns copies in no particular order. Callers can then walk them, and report violations,
// without holding the pool lock.
std::vector<PoolBlock> LivePoolBlocks()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.lock);
    std::vector<PoolBlock> blocks;
    for (const auto& entry : pool.live)
        blocks.push_back(entry.second);
    return blocks;
}

size_t PoolBytesOutstanding(ULONG tag)
{
    size_t bytes = 0;
    for (const PoolBlock& block : LivePoolBlocks())
        bytes += block.tag == tag ? block.size : 0;
    return bytes;
}

size_t PoolBlocksOutstanding(ULONG tag)
{
    size_t blocks = 0;
    for (const PoolBlock& block : LivePoolBlocks())
        blocks += block.tag == tag ? 1 : 0;
    return blocks;
}

bool VerifyNoPoolLeaks(ULONG tag)
{
    bool clean = true;
    for (const PoolBlock& block : LivePoolBlocks()) {
        if (block.tag != tag)
            continue;
        clean = false;
        ReportViolation(rules::PoolLeak, block.caller, Describe(block) + ", allocated at the caller");
    }
    return clean;
}

uint64_t PoolAllocationCount()
{
    std::lock_guard<std::mutex> guard(ThePool().lock);
    return ThePool().allocations;
}

uint64_t PoolAllocationCount(ULONG tag)
{
    std::lock_guard<std::mutex> guard(ThePool().lock);
    const auto found = ThePool().allocationsByTag.find(tag);
    return found == ThePool().allocationsByTag.end() ? 0 : found->second;
}

// Replaces any countdown already armed, along with its tag; n = 0 just disarms it. Tags set by
// FailAllocationsWithTag are unaffected.
void FailNthAllocation(uint64_t n)
{
    std::lock_guard<std::mutex> guard(ThePool().lock);
    ThePool().faults.countdown = n;
    ThePool().faults.countdownTag.reset();
}

void FailNthAllocation(uint64_t n, ULONG tag)
{
    std::lock_guard<std::mutex> guard(ThePool().lock);
    ThePool().faults.countdown = n;
    ThePool().faults.countdownTag = tag;
}

void FailAllocationsWithTag(ULONG tag)
{
    std::lock_guard<std::mutex> guard(ThePool().lock);
    ThePool().faults.failingTags.insert(tag);
}

// Also empties the record of injected failures, but leaves the allocation counts running.
void ClearPoolFaults()
{
    std::lock_guard<std::mutex> guard(ThePool().lock);
    ThePool().faults = Faults{};
}

std::vector<PoolBlock> InjectedPoolFailures()
{
    std::lock_guard<std::mutex> guard(ThePool().lock);
    return ThePool().faults.injected;
}

namespace detail {

// Takes the lock twice: once to count the request and decide on a fault, and again to publish the
// finished block. Allocating and filling happen between the two, while no other thread can know
// the address. If the host heap itself fails, the request is counted but not listed as injected.
PVOID AllocatePool(POOL_TYPE type, SIZE_T size, ULONG tag, const void* caller)
{
    // Comes before the fault decision, so a paged request at raised IRQL is reported even when the
    // allocation is then made to fail.
    CheckPagedPoolIrql(type, caller);
    Pool& pool = ThePool();
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        if (CountAndDecideFailure(pool, PoolBlock{tag, size, type, caller}))
            return nullptr;
    }
    void* memory = nullptr;
    // The header makes the request non-zero, so a zero-byte allocation still gets an address of
    // its own.
    if (posix_memalign(&memory, 16, kHeaderSize + size) != 0)
        return nullptr;
    auto* header = static_cast<unsigned char*>(memory);
    const HeaderFields fields{size, tag, type};
    std::memcpy(header, &fields, sizeof fields);
    std::memcpy(header + kHeaderSize - sizeof kHeaderMagic, &kHeaderMagic, sizeof kHeaderMagic);
    // Must follow the writes above, which would otherwise hit poisoned memory.
    ASAN_POISON_MEMORY_REGION(header, kHeaderSize);
    PVOID block = header + kHeaderSize;
    std::memset(block, kFreshFill, size);

    std::lock_guard<std::mutex> guard(pool.lock);
    pool.live[block] = PoolBlock{tag, size, type, caller};
    // The heap may hand back an address that was freed earlier, so the mark of the old block is
    // removed.
    pool.freed.erase(block);
    return block;
}

// Looks the address up before touching memory. An unknown one, null included, is reported and left
// alone; for a known one, a wrong tag or damaged header is reported and the block is still
// released.
void FreePool(PVOID block, ULONG expectedTag, const void* caller)
{
    Pool& pool = ThePool();
    std::unique_lock<std::mutex> guard(pool.lock);
    const auto found = pool.live.find(block);
    if (found == pool.live.end()) {
        const bool twice = pool.freed.count(block) != 0;
        guard.unlock();
        ReportViolation(twice ? rules::PoolFreedTwice : rules::FreeNotPool, caller);
        return;
    }
    // Copied because the erase below destroys the map entry, while the checks after the unlock
    // still need its contents.
    const PoolBlock info = found->second;
    pool.live.erase(found);
    // Both sets change under one lock and before std::free. A second thread freeing the same block
    // then finds it in `freed`, and the heap cannot reuse the address until the mark is in place.
    pool.freed.insert(block);
    guard.unlock();

    CheckPagedPoolIrql(info.type, caller);
    if (expectedTag != 0 && expectedTag != info.tag)
        ReportViolation(rules::PoolWrongTag, caller,
                        "freed as '" + PoolTagText(expectedTag) + "', " + Describe(info));
    unsigned char* header = HeaderOf(block);
    // Needed before the integrity check reads the header and before the memory goes back to the
    // heap.
    ASAN_UNPOISON_MEMORY_REGION(header, kHeaderSize);
    if (!HeaderIntact(block, info))
        ReportViolation(rules::PoolHeaderCorrupt, caller, Describe(info));
    // The heap knows the header's address, not the block's, so that is the one to free.
    std::free(header);
}

}  // namespace detail
}  // namespace vexsim::kernel

using namespace vexsim::kernel;

extern "C" {

NTSYSAPI PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    // The return address is taken here, in the exported routine, so reports name the driver's call
    // site rather than this wrapper.
    return detail::AllocatePool(PoolType, NumberOfBytes, Tag, __builtin_return_address(0));
}

NTSYSAPI VOID NTAPI ExFreePool(PVOID P)
{
    detail::FreePool(P, 0, __builtin_return_address(0));
}

NTSYSAPI VOID NTAPI ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    detail::FreePool(P, Tag, __builtin_return_address(0));
}

}  // extern "C"
