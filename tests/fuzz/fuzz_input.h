// A fuzz input read front to back as the fields of a request. Past the end
// of the input every field reads as zero, so any input is a request.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vexfuzz {

class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t Remaining() const { return size_ - at_; }

    uint8_t U8() { return Read<uint8_t>(); }
    uint16_t U16() { return Read<uint16_t>(); }
    uint32_t U32() { return Read<uint32_t>(); }

    // Up to `count` bytes: fewer when the input ends first.
    std::vector<uint8_t> Bytes(size_t count)
    {
        count = std::min(count, Remaining());
        std::vector<uint8_t> bytes(data_ + at_, data_ + at_ + count);
        at_ += count;
        return bytes;
    }
    std::vector<uint8_t> Rest() { return Bytes(Remaining()); }

private:
    template <class T>
    T Read()
    {
        T value = 0;
        const size_t count = std::min(sizeof value, Remaining());
        std::memcpy(&value, data_ + at_, count);
        at_ += count;
        return value;
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace vexfuzz
