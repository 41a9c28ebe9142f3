// The directory of drivers, adapters and requests, and the host's blocks.
// Requests, looked up at every completion, are spread over tables of their
// own by the SRB's address, each with its own lock, and the tables keep
// the nodes of requests that went for the next ones.
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "sim/host/guard_zones.h"
#include "sim/host/host_state.h"

namespace vexsim::host::detail {
namespace {

// Blocks must be freed with the same alignment they were allocated with, so both calls use this
// constant.
constexpr std::align_val_t kBlockAlignment{16};

// Entries are weak, so being listed does not keep a request alive. keptNodes holds emptied map
// nodes, which spare the next registration an allocation; `lock` guards both.
struct RequestTable {
    using Map = std::unordered_map<const HW_STREAM_REQUEST_BLOCK*, std::weak_ptr<RequestState>>;
    // Per table, so at most 64 x 64 = 4096 spare nodes in all.
    static constexpr size_t kKeptNodes = 64;

    std::mutex lock;
    Map requests;
    std::vector<Map::node_type> keptNodes;
};

constexpr size_t kRequestTables = 64;

// `lock` guards the driver, adapter and clock maps; the request tables use their own locks.
struct Directory {
    std::mutex lock;
    std::unordered_map<const void*, std::weak_ptr<DriverState>> drivers;
    std::unordered_map<PDEVICE_OBJECT, std::weak_ptr<AdapterState>> adapters;
    std::unordered_map<HANDLE, std::weak_ptr<ClockState>> clocks;
    RequestTable requestTables[kRequestTables];
};

// Never destroyed: driver threads may still call the host while the
// process exits.
Directory& TheDirectory()
{
    static Directory* directory = new Directory;
    return *directory;
}

// The weak pointer is turned into a shared one while the lock is held. Null means either no entry
// or an entry whose object has already gone.
template <class Map, class Key>
auto Find(std::mutex& lock, Map& map, const Key& key) -> decltype(map.begin()->second.lock())
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = map.find(key);
    return found == map.end() ? nullptr : found->second.lock();
}

// Takes the directory's lock, which is not recursive, so the caller must not hold it.
template <class Map, class Key>
auto Find(Map& map, const Key& key) -> decltype(map.begin()->second.lock())
{
    return Find(TheDirectory().lock, map, key);
}

RequestTable& TableOf(const HW_STREAM_REQUEST_BLOCK* srb)
{
    const auto address = reinterpret_cast<uintptr_t>(srb);
    // Mixes bits above the page offset into those below, so SRBs at equal offsets in different
    // pages can spread out. Address 0x12340 gives 0x1234 ^ 0x12 = 0x1226, and modulo 64 that is
    // table 38.
    return TheDirectory().requestTables[(address >> 4 ^ address >> 12) % kRequestTables];
}

}  // namespace

HostBlock::HostBlock(size_t size) : size_(size)
{
    data_ = NewGuardedBlock(size, kBlockAlignment);
}

HostBlock::HostBlock(HostBlock&& other) noexcept : data_(other.data_), size_(other.size_)
{
    other.data_ = nullptr;
    other.size_ = 0;
}

HostBlock& HostBlock::operator=(HostBlock&& other) noexcept
{
    // Without this test a self-assignment would free its own block. After reset() this object is
    // empty, so the swaps leave `other` empty.
    if (this != &other) {
        reset();
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }
    return *this;
}

HostBlock::~HostBlock()
{
    reset();
}

// Also runs for blocks that were moved from, so FreeGuardedBlock has to accept null. Calling it
// twice is harmless, as the pointer is cleared.
void HostBlock::reset()
{
    FreeGuardedBlock(data_, kBlockAlignment);
    data_ = nullptr;
    size_ = 0;
}

// Records are raw memory, so no destructors run here; the kept blocks free themselves.
RequestPool::~RequestPool()
{
    for (void* record : records_)
        ::operator delete(record);
}

// Reuses a block only if its size matches exactly; a kept block of 128 bytes does not serve a
// request for 100. The last block fills the gap, so the order of the list is not preserved.
HostBlock RequestPool::Take(size_t size)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto at = blocks_.begin(); at != blocks_.end(); ++at) {
            if (at->size() == size) {
                HostBlock block = std::move(*at);
                *at = std::move(blocks_.back());
                blocks_.pop_back();
                // Clears what the previous request left in the block.
                std::memset(block.get(), 0, size);
                return block;
            }
        }
    }
    return HostBlock(size);
}

// The caller's block is empty afterwards in every case. When the pool is full, `given` frees the
// memory on leaving, after the guard declared below it has released the lock.
void RequestPool::Give(HostBlock& block)
{
    HostBlock given = std::move(block);
    if (given.get() == nullptr)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    if (blocks_.size() < kKept)
        blocks_.push_back(std::move(given));
}

// The memory is not cleared, reused or not; the caller constructs its object in it.
void* RequestPool::TakeRecord(size_t size)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (size == recordSize_ && !records_.empty()) {
            void* record = records_.back();
            records_.pop_back();
            return record;
        }
    }
    return ::operator new(size);
}

void RequestPool::GiveRecord(void* record, size_t size)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The first record given back fixes the one size the pool keeps. If that was 200 bytes, a
        // later record of 240 is deleted at once.
        if (recordSize_ == 0)
            recordSize_ = size;
        if (size == recordSize_ && records_.size() < kKept) {
            records_.push_back(record);
            return;
        }
    }
    ::operator delete(record);
}

void RegisterDriver(const std::shared_ptr<DriverState>& driver)
{
    std::lock_guard<std::mutex> guard(TheDirectory().lock);
    TheDirectory().drivers[driver->object] = driver;
}

void UnregisterDriver(PDRIVER_OBJECT object)
{
    std::lock_guard<std::mutex> guard(TheDirectory().lock);
    TheDirectory().drivers.erase(object);
}

std::shared_ptr<DriverState> FindDriver(const void* object)
{
    return Find(TheDirectory().drivers, object);
}

// A later adapter on the same physical device object takes its place.
void RegisterAdapterDevice(const std::shared_ptr<AdapterState>& adapter)
{
    std::lock_guard<std::mutex> guard(TheDirectory().lock);
    TheDirectory().adapters[adapter->config.physicalDeviceObject] = adapter;
}

// A later adapter may have taken over the same physical device object, so the entry is erased only
// if it is this adapter's or has expired.
void UnregisterAdapterDevice(const AdapterState& adapter)
{
    Directory& directory = TheDirectory();
    std::lock_guard<std::mutex> guard(directory.lock);
    const auto found = directory.adapters.find(adapter.config.physicalDeviceObject);
    if (found == directory.adapters.end())
        return;
    const std::shared_ptr<AdapterState> current = found->second.lock();
    if (current == nullptr || current.get() == &adapter)
        directory.adapters.erase(found);
}

std::shared_ptr<AdapterState> FindAdapter(PDEVICE_OBJECT physicalDeviceObject)
{
    return Find(TheDirectory().adapters, physicalDeviceObject);
}

void RegisterRequest(const std::shared_ptr<RequestState>& request)
{
    RequestTable& table = TableOf(request->srb);
    std::lock_guard<std::mutex> guard(table.lock);
    if (table.keptNodes.empty()) {
        table.requests[request->srb] = request;
        return;
    }
    RequestTable::Map::node_type node = std::move(table.keptNodes.back());
    table.keptNodes.pop_back();
    // A key can be changed only while its node is outside the map. Unlike the assignment above,
    // insert leaves an existing entry in place, so the SRB must not be registered already.
    node.key() = request->srb;
    node.mapped() = request;
    table.requests.insert(std::move(node));
}

// The SRB's memory is freed only after this, so its address cannot yet
// belong to another request.
void UnregisterRequest(const HW_STREAM_REQUEST_BLOCK* srb)
{
    RequestTable& table = TableOf(srb);
    std::lock_guard<std::mutex> guard(table.lock);
    RequestTable::Map::node_type node = table.requests.extract(srb);
    if (!node.empty() && table.keptNodes.size() < RequestTable::kKeptNodes) {
        // A weak pointer left in a kept node would hold on to the old request's control block
        // until the node is used again.
        node.mapped().reset();
        table.keptNodes.push_back(std::move(node));
    }
}

std::shared_ptr<RequestState> FindRequest(const HW_STREAM_REQUEST_BLOCK* srb)
{
    RequestTable& table = TableOf(srb);
    return Find(table.lock, table.requests, srb);
}

// A clock's handle is its state's address.
void RegisterClock(const std::shared_ptr<ClockState>& clock)
{
    std::lock_guard<std::mutex> guard(TheDirectory().lock);
    TheDirectory().clocks[clock.get()] = clock;
}

void UnregisterClock(const ClockState* clock)
{
    std::lock_guard<std::mutex> guard(TheDirectory().lock);
    TheDirectory().clocks.erase(const_cast<ClockState*>(clock));
}

// The handle is only compared as a key and not dereferenced, so a stale or made-up one gives null.
std::shared_ptr<ClockState> FindClock(HANDLE handle)
{
    return Find(TheDirectory().clocks, handle);
}

}  // namespace vexsim::host::detail
