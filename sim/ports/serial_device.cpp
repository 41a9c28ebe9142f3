/*
 * Shifts in a bit on each falling clock edge and turns the gathered bits into a word when the
 * latch pulse ends.
 */
#include "sim/ports/serial_device.h"

namespace vexsim::ports {

void SerialDevice::DataRegisterWritten(uint8_t before, uint8_t after) {
    bool clockFell = (before & kClock) != 0 && (after & kClock) == 0;
    if (!clockFell) return;
    // Bits 1, 0, 1 give 5; past 32 bits the oldest drop out while bitCount_ keeps counting.
    shift_ = (shift_ << 1) | (after & kData);
    ++bitCount_;
}

void SerialDevice::LatchRegisterWritten(uint8_t before, uint8_t after) {
    bool fell = (before & kLatch) != 0 && (after & kLatch) == 0;
    bool rose = (before & kLatch) == 0 && (after & kLatch) != 0;
    if (fell) latchArmed_ = true;
    if (rose && latchArmed_) {
        words_.push_back({shift_, bitCount_});
        shift_ = 0;
        bitCount_ = 0;
        latchArmed_ = false;
    }
}

}  // namespace vexsim::ports
