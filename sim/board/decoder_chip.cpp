/*
 * Models the chip as an array of 256 registers, a pointer and two fault switches, all guarded by
 * one lock that each public method takes for its whole call. Bus writes pass through
 * WriteRegisterLocked, which gives the special registers their behaviour and may run
 * SoftwareResetLocked; both expect the lock to be held already. The panel methods touch the array
 * directly and leave the pointer where it is.
 */
#include "sim/board/decoder_chip.h"

#include <algorithm>
#include <cstring>

namespace vexsim::board {

DecoderChip::DecoderChip(uint8_t busAddress, uint8_t identity)
    : busAddress_(static_cast<uint8_t>(busAddress & 0xFE)), registers_(PowerOnValues())
{
    registers_[kIdentityRegister] = identity;
}

bool DecoderChip::Acknowledges(uint8_t addressByte) const
{
    std::lock_guard guard(lock_);
    // Bit 0 carries the transfer direction, so a chip at 0x88 answers to both 0x88 and 0x89. Read
    // refusal is not considered here; RefusesReads reports it separately.
    return !absent_ && (addressByte & 0xFE) == busAddress_;
}

bool DecoderChip::RefusesReads() const
{
    std::lock_guard guard(lock_);
    return refusesReads_;
}

void DecoderChip::Write(uint8_t subAddress, const std::vector<uint8_t>& bytes)
{
    std::lock_guard guard(lock_);
    pointer_ = subAddress;
    // A reset in the middle of a burst leaves the pointer alone: three bytes from 0x1E on store
    // the first, reset it with the second and put the third in 0x20.
    for (uint8_t byte : bytes)
        WriteRegisterLocked(pointer_++, byte);
}

uint8_t DecoderChip::ReadNext()
{
    std::lock_guard guard(lock_);
    return registers_[pointer_++];
}

uint8_t DecoderChip::Register(uint8_t index) const
{
    std::lock_guard guard(lock_);
    return registers_[index];
}

void DecoderChip::CopyRegisters(uint8_t first, uint8_t* out, size_t count) const
{
    std::lock_guard guard(lock_);
    // The register file wraps from 0xFF to 0x00.
    const size_t before = std::min(count, registers_.size() - first);
    // From 0xFE with a count of 4, two bytes come from the end and two from the start. The copy
    // wraps once, so a count of up to 256 works from any start.
    std::memcpy(out, registers_.data() + first, before);
    std::memcpy(out + before, registers_.data(), count - before);
}

void DecoderChip::SetRegister(uint8_t index, uint8_t value)
{
    std::lock_guard guard(lock_);
    registers_[index] = value;
}

void DecoderChip::SetStatusInputs(uint8_t mask, uint8_t value)
{
    std::lock_guard guard(lock_);
    // Trimming the mask keeps the overflow latches out of reach.
    mask &= kStatusLiveInputs;
    uint8_t& status = registers_[kStatusRegister];
    status = static_cast<uint8_t>((status & ~mask) | (value & mask));
}

void DecoderChip::LatchOverflow(uint8_t bits)
{
    std::lock_guard guard(lock_);
    registers_[kStatusRegister] |= bits & kStatusOverflowLatches;
}

void DecoderChip::SetAbsent(bool absent)
{
    std::lock_guard guard(lock_);
    absent_ = absent;
}

void DecoderChip::SetRefusesReads(bool refuses)
{
    std::lock_guard guard(lock_);
    refusesReads_ = refuses;
}

uint8_t DecoderChip::Pointer() const
{
    std::lock_guard guard(lock_);
    return pointer_;
}

void DecoderChip::WriteRegisterLocked(uint8_t index, uint8_t value)
{
    switch (index) {
    case kStatusRegister: {
        // Live inputs ignore the write; a 0 clears an overflow latch.
        uint8_t& status = registers_[kStatusRegister];
        // ANDing with the old status means a write can't set a latch: 0xC3 written with 0x01
        // becomes 0xC1.
        status = static_cast<uint8_t>((status & kStatusLiveInputs) |
                                      (status & value & kStatusOverflowLatches));
        break;
    }
    case kIdentityRegister:
        break;
    case kSoftwareResetRegister:
        SoftwareResetLocked();
        break;
    default:
        registers_[index] = value;
        break;
    }
}

void DecoderChip::SoftwareResetLocked()
{
    const std::array<uint8_t, 256>& powerOn = PowerOnValues();
    for (size_t index = 0; index < registers_.size(); ++index) {
        if (index != kStatusRegister && index != kIdentityRegister)
            registers_[index] = powerOn[index];
    }
    // Status is skipped in the loop because its power-on entry would overwrite what the board
    // drives now.
    registers_[kStatusRegister] &= kStatusLiveInputs;
}

}  // namespace vexsim::board
