/*
 * Surrounds each block with 64 bytes of a known pattern on either side and later looks for bytes
 * that changed. Allocation returns the address between the zones, so callers see an ordinary
 * block, and freeing steps back to the real start. The check goes through a request's blocks one
 * by one, reports at most one breach for each, and restores the pattern of a block it reported.
 */
#include "sim/host/guard_zones.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "sim/host/host_state.h"
#include "sim/host/rules.h"
#include "sim/kernel/verifier.h"

namespace vexsim::host::detail {
namespace {

// A multiple of every alignment the host asks for, so that the block keeps
// the alignment of its allocation.
constexpr size_t kGuardBytes = 64;
// A stray write of this same value leaves the zone unchanged and goes unnoticed.
constexpr uint8_t kFill = 0xA5;

uint8_t* BaseOf(void* data)
{
    return static_cast<uint8_t*>(data) - kGuardBytes;
}

void Arm(void* data, size_t size)
{
    auto* bytes = static_cast<uint8_t*>(data);
    std::memset(bytes - kGuardBytes, kFill, kGuardBytes);
    // Starts directly after the last byte, without rounding, so an overrun of a single byte shows.
    std::memset(bytes + size, kFill, kGuardBytes);
}

// The offset from the block's start of the first zone byte changed,
// negative before it; none when both zones hold.
bool FirstBreach(const void* data, size_t size, std::ptrdiff_t* offset)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Runs from offset -64 up to -1, so the lowest changed byte is reported: with -10 and -1 both
    // changed, the answer is -10.
    for (size_t i = kGuardBytes; i > 0; i--)
        if (bytes[-static_cast<std::ptrdiff_t>(i)] != kFill) {
            *offset = -static_cast<std::ptrdiff_t>(i);
            return true;
        }
    for (size_t i = 0; i < kGuardBytes; i++)
        if (bytes[size + i] != kFill) {
            *offset = static_cast<std::ptrdiff_t>(size + i);
            // For a 100-byte block the first byte past the end is reported as 100.
            return true;
        }
    return false;
}

void Check(const RequestState& request, const HostBlock& block, const std::string& name,
           const void* caller)
{
    // Blocks of size 0 have no memory and no zones.
    if (block.get() == nullptr)
        return;
    std::ptrdiff_t offset = 0;
    if (!FirstBreach(block.get(), block.size(), &offset))
        return;
    kernel::ReportViolation(
        rules::WrittenOutsideBuffer, caller,
        CommandName(request.command) + ": its " + std::to_string(block.size()) + "-byte " + name +
            " written at byte " + std::to_string(offset) +
            (offset < 0 ? ", before its start" : ", past its end"));
    Arm(block.get(), block.size());
}

// What the record's `index`th block is to the driver.
std::string BlockName(const RequestState& request, size_t index)
{
    if (request.command == SRB_GET_DATA_INTERSECTION && index < 2)
        return index == 0 ? "data range" : "data format buffer";
    return "buffer " + std::to_string(index + 1) + " of the CommandData record";
}

}  // namespace

void* NewGuardedBlock(size_t size, std::align_val_t alignment)
{
    if (size == 0)
        return nullptr;
    // A 100-byte block takes 228 bytes. The data keeps the requested alignment only if that
    // divides kGuardBytes.
    auto* base = static_cast<uint8_t*>(::operator new(size + 2 * kGuardBytes, alignment));
    void* data = base + kGuardBytes;
    std::memset(data, 0, size);
    Arm(data, size);
    return data;
}

void FreeGuardedBlock(void* data, std::align_val_t alignment)
{
    // The alignment must be the one given at allocation, as aligned operator delete requires.
    if (data != nullptr)
        ::operator delete(BaseOf(data), alignment);
}

void CheckGuardZones(const RequestState& request, const void* caller)
{
    Check(request, request.buffer, "CommandData record", caller);
    for (size_t i = 0; i < request.blocks.size(); i++)
        Check(request, request.blocks[i], BlockName(request, i), caller);
    Check(request, request.header, "stream header", caller);
    Check(request, request.data, "data buffer", caller);
    Check(request, request.srbExtension, "per-request extension", caller);
}

}  // namespace vexsim::host::detail
