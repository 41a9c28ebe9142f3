// The memory the driver's reads fill: a fixed number of blocks of the
// frame size. A completed read's block is handed downstream as the
// buffer's memory itself, with no copy, and comes back here when the last
// reference to that buffer goes; the streaming thread then sends it to the
// driver with the next read.
#pragma once

#include <gst/gst.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vexsim::gst {

class ReadPool : public std::enable_shared_from_this<ReadPool> {
public:
    static std::shared_ptr<ReadPool> Make(size_t blockBytes, unsigned blocks);
    ~ReadPool();

    size_t BlockBytes() const { return blockBytes_; }
    // The blocks back from downstream (and not yet with the driver).
    std::vector<uint8_t*> TakeFree();
    // A block the driver gave back without a frame.
    void Return(uint8_t* block);
    // Until a block is back, or Wake is called (once for each Wake).
    void WaitForFree();
    void Wake();
    // A buffer whose memory is the block's first `used` bytes; the block
    // comes back when the buffer is freed.
    GstBuffer* Wrap(uint8_t* block, size_t used);
    // From now on a block that comes back is freed.
    void Close();

private:
    explicit ReadPool(size_t blockBytes) : blockBytes_(blockBytes) {}
    static void Released(gpointer data);

    const size_t blockBytes_;
    std::mutex lock_;
    std::vector<uint8_t*> free_;
    std::condition_variable returned_;
    bool woken_ = false;
    bool closed_ = false;
};

}  // namespace vexsim::gst
