// The video decoder chip on the board's I2C bus: 256 byte registers behind
// one bus address (0x88 or 0x8A, as the board straps it).
//
// Registers with a behaviour of their own:
//  - 0x00 status. Bits 7-2 are live inputs that the board drives: video
//    present (7), horizontal lock (6), even field (5), line count (4: 1 for
//    625-line video, 0 for 525), crystal (3: 1 while crystal 1 runs) and a
//    spare bit (2); writes leave them alone. Bits 1 (luma overflow) and 0
//    (chroma overflow) latch when the board reports an overflow and clear
//    when 0 is written to them; writing 1 keeps them as they are.
//  - 0x17 identity: part number in bits 7-4, revision in bits 3-0.
//    Read-only on the bus.
//  - 0x1F software reset: any write puts every register back to its
//    power-on value (PowerOnValues()) and clears the overflow latches; the
//    live status inputs and the identity are not registers a reset changes.
// Every other register holds what was last written.
//
// Like most I2C peripherals the chip keeps a register pointer across
// transactions: a write phase sets it to its sub-address, and every byte
// written or read moves it on by one, wrapping from 0xFF to 0x00.
//
// Every member function is safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/kernel/futex_lock.h"

namespace vexsim::board {

inline constexpr uint8_t kStatusRegister = 0x00;
inline constexpr uint8_t kIdentityRegister = 0x17;
inline constexpr uint8_t kSoftwareResetRegister = 0x1F;

// Status register bits.
inline constexpr uint8_t kStatusVideoPresent = 0x80;
inline constexpr uint8_t kStatusHorizontalLock = 0x40;
inline constexpr uint8_t kStatusEvenField = 0x20;
inline constexpr uint8_t kStatusLineCount625 = 0x10;
inline constexpr uint8_t kStatusCrystal1 = 0x08;
inline constexpr uint8_t kStatusSpare = 0x04;
inline constexpr uint8_t kStatusLumaOverflow = 0x02;
inline constexpr uint8_t kStatusChromaOverflow = 0x01;
inline constexpr uint8_t kStatusLiveInputs = 0xFC;
inline constexpr uint8_t kStatusOverflowLatches = 0x03;

// Identity of the part the driver expects: part number 14, revision 3.
inline constexpr uint8_t kDefaultIdentity = 0xE3;

// What each register holds after power-on or a software reset. The entry
// for the status register gives the live inputs at power-on (a locked
// 525-line source on the input); the identity entry is not used, the chip
// reads its configured identity there.
const std::array<uint8_t, 256>& PowerOnValues();

class DecoderChip {
public:
    // `busAddress` in 8-bit form (bit 0 clear).
    DecoderChip(uint8_t busAddress, uint8_t identity);

    DecoderChip(const DecoderChip&) = delete;
    DecoderChip& operator=(const DecoderChip&) = delete;

    uint8_t BusAddress() const { return busAddress_; }

    // ---- The bus side ----

    // Whether the chip acknowledges this address byte (either direction).
    bool Acknowledges(uint8_t addressByte) const;
    // Whether the chip refuses to be addressed for reading.
    bool RefusesReads() const;
    // A write phase: the sub-address, then `bytes` into consecutive
    // registers, with each register's own behaviour.
    void Write(uint8_t subAddress, const std::vector<uint8_t>& bytes);
    // The register at the pointer; moves the pointer on.
    uint8_t ReadNext();

    // ---- The test panel: no bus traffic, no register behaviour ----

    // What a bus read of `index` would return now.
    uint8_t Register(uint8_t index) const;
    // What bus reads of the `count` registers from `first` on would return
    // now, in one look (no register changes in between).
    void CopyRegisters(uint8_t first, uint8_t* out, size_t count) const;
    // Makes `index` hold `value` as it stands: the status register takes
    // both its live inputs and its latches from it, the identity register
    // becomes the chip's identity, and a value in the reset register
    // resets nothing.
    void SetRegister(uint8_t index, uint8_t value);
    // Drives the live status inputs selected by `mask` (within bits 7-2).
    void SetStatusInputs(uint8_t mask, uint8_t value);
    // Latches the overflow bits given (kStatusLumaOverflow and/or
    // kStatusChromaOverflow), as the chip does when a level overflows.
    void LatchOverflow(uint8_t bits);
    // An absent chip acknowledges nothing.
    void SetAbsent(bool absent);
    // A chip that refuses reads does not acknowledge its read address.
    void SetRefusesReads(bool refuses);
    // The register pointer, where the next read or write lands.
    uint8_t Pointer() const;

private:
    void WriteRegisterLocked(uint8_t index, uint8_t value);
    void SoftwareResetLocked();

    const uint8_t busAddress_;
    mutable kernel::detail::FutexLock lock_;
    std::array<uint8_t, 256> registers_;
    uint8_t pointer_ = 0;
    bool absent_ = false;
    bool refusesReads_ = false;
};

}  // namespace vexsim::board
