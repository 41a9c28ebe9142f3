#include "gst/read_pool.h"

namespace vexsim::gst {

namespace {

// What a wrapped buffer's memory carries back when it is freed.
struct Lent {
    std::shared_ptr<ReadPool> pool;
    uint8_t* block;
};

}  // namespace

std::shared_ptr<ReadPool> ReadPool::Make(size_t blockBytes, unsigned blocks)
{
    std::shared_ptr<ReadPool> pool(new ReadPool(blockBytes));
    for (unsigned i = 0; i < blocks; i++)
        pool->free_.push_back(static_cast<uint8_t*>(g_malloc0(blockBytes)));
    return pool;
}

ReadPool::~ReadPool()
{
    for (uint8_t* block : free_)
        g_free(block);
}

std::vector<uint8_t*> ReadPool::TakeFree()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<uint8_t*> blocks;
    blocks.swap(free_);
    return blocks;
}

void ReadPool::Return(uint8_t* block)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_) {
        g_free(block);
        return;
    }
    free_.push_back(block);
    returned_.notify_all();
}

void ReadPool::WaitForFree()
{
    std::unique_lock<std::mutex> hold(lock_);
    returned_.wait(hold, [this] { return !free_.empty() || woken_; });
    woken_ = false;
}

void ReadPool::Wake()
{
    std::lock_guard<std::mutex> hold(lock_);
    woken_ = true;
    returned_.notify_all();
}

// The lent records' lock: a record is made in the streaming thread and
// freed wherever downstream lets go of the buffer, which crosses threads
// through GStreamer's own queues.
std::mutex lentLock;

GstBuffer* ReadPool::Wrap(uint8_t* block, size_t used)
{
    Lent* lent;
    {
        std::lock_guard<std::mutex> hold(lentLock);
        lent = new Lent{shared_from_this(), block};
    }
    return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, block, blockBytes_, 0, used,
                                       lent, &ReadPool::Released);
}

void ReadPool::Released(gpointer data)
{
    std::shared_ptr<ReadPool> pool;
    uint8_t* block;
    {
        std::lock_guard<std::mutex> hold(lentLock);
        Lent* lent = static_cast<Lent*>(data);
        pool = std::move(lent->pool);
        block = lent->block;
        delete lent;
    }
    pool->Return(block);
}

void ReadPool::Close()
{
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    for (uint8_t* block : free_)
        g_free(block);
    free_.clear();
}

}  // namespace vexsim::gst
