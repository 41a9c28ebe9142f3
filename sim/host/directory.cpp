// The directory of drivers, adapters and requests, and the host's blocks.
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "sim/host/host_state.h"

namespace vexsim::host::detail {
namespace {

constexpr std::align_val_t kBlockAlignment{16};

struct Directory {
    std::mutex lock;
    std::unordered_map<const void*, std::weak_ptr<DriverState>> drivers;
    std::unordered_map<PDEVICE_OBJECT, std::weak_ptr<AdapterState>> adapters;
    std::unordered_map<const HW_STREAM_REQUEST_BLOCK*, std::weak_ptr<RequestState>> requests;
    std::unordered_map<HANDLE, std::weak_ptr<ClockState>> clocks;
};

// Never destroyed: driver threads may still call the host while the
// process exits.
Directory& TheDirectory()
{
    static Directory* directory = new Directory;
    return *directory;
}

template <class Map, class Key>
auto Find(Map& map, const Key& key) -> decltype(map.begin()->second.lock())
{
    Directory& directory = TheDirectory();
    std::lock_guard<std::mutex> guard(directory.lock);
    const auto found = map.find(key);
    return found == map.end() ? nullptr : found->second.lock();
}

}  // namespace

HostBlock::HostBlock(size_t size) : size_(size)
{
    if (size == 0)
        return;
    data_ = ::operator new(size, kBlockAlignment);
    std::memset(data_, 0, size);
}

HostBlock::HostBlock(HostBlock&& other) noexcept : data_(other.data_), size_(other.size_)
{
    other.data_ = nullptr;
    other.size_ = 0;
}

HostBlock& HostBlock::operator=(HostBlock&& other) noexcept
{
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

void HostBlock::reset()
{
    if (data_ != nullptr)
        ::operator delete(data_, kBlockAlignment);
    data_ = nullptr;
    size_ = 0;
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
    std::lock_guard<std::mutex> guard(TheDirectory().lock);
    TheDirectory().requests[request->srb.get()] = request;
}

// The SRB's memory is freed only after this, so its address cannot yet
// belong to another request.
void UnregisterRequest(const HW_STREAM_REQUEST_BLOCK* srb)
{
    std::lock_guard<std::mutex> guard(TheDirectory().lock);
    TheDirectory().requests.erase(srb);
}

std::shared_ptr<RequestState> FindRequest(const HW_STREAM_REQUEST_BLOCK* srb)
{
    return Find(TheDirectory().requests, srb);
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

std::shared_ptr<ClockState> FindClock(HANDLE handle)
{
    return Find(TheDirectory().clocks, handle);
}

}  // namespace vexsim::host::detail
