// Pool accounting and fault injection. Every block carries a hidden header
// (tag, size, pool type); the kernel keeps the set of live blocks, so a
// free is checked without reading the memory it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace vexsim::kernel {

// The tag whose four characters, in memory order, are `text`.
constexpr ULONG PoolTag(const char (&text)[5])
{
    return static_cast<ULONG>(static_cast<unsigned char>(text[0])) |
           static_cast<ULONG>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<unsigned char>(text[3])) << 24;
}

// The tag as its four characters in memory order ('.' for unprintable).
std::string PoolTagText(ULONG tag);

struct PoolBlock {
    ULONG tag;
    size_t size;
    POOL_TYPE type;
    const void* caller;  // where it was allocated
};

std::vector<PoolBlock> LivePoolBlocks();
size_t PoolBytesOutstanding(ULONG tag);
size_t PoolBlocksOutstanding(ULONG tag);

// Reports every live block with `tag` as a leak (rule, allocation site,
// tag and size); true when there is none. The host calls it once a
// driver's adapters are gone.
bool VerifyNoPoolLeaks(ULONG tag);

// Allocations asked for so far, failed ones included: run a path once to
// count its allocation points, then fail each in turn.
uint64_t PoolAllocationCount();
uint64_t PoolAllocationCount(ULONG tag);

// Fails the nth allocation from now (1: the next one), of any tag or of
// `tag` only; one failure, then allocations succeed again.
void FailNthAllocation(uint64_t n);
void FailNthAllocation(uint64_t n, ULONG tag);
// Fails every allocation with `tag` until the faults are cleared.
void FailAllocationsWithTag(ULONG tag);
void ClearPoolFaults();

// The allocations failed by an injected fault since the last
// ClearPoolFaults, oldest first: which point a test's fault hit.
std::vector<PoolBlock> InjectedPoolFailures();

namespace detail {
// The pool behind ExAllocatePoolWithTag and ExFreePool, for the kernel's
// own allocations too (IRPs). `expectedTag` 0 accepts any tag.
PVOID AllocatePool(POOL_TYPE type, SIZE_T size, ULONG tag, const void* caller);
void FreePool(PVOID block, ULONG expectedTag, const void* caller);
}  // namespace detail

}  // namespace vexsim::kernel
