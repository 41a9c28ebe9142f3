// The interface's state and the lookups its parts share.
#include "sim/ddraw/state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vexsim::ddraw::detail {
namespace {

using kernel::detail::FutexLock;

// Kernel handle values: a distinct range, 16 apart, so that a handle of
// this interface is easy to tell in a log and none is null.
constexpr uintptr_t kFirstHandle = 0x4B000000u;
constexpr uintptr_t kHandleStep = 16;

// The events and capture information held, by address.
struct HeldTable {
    FutexLock lock;
    std::vector<const void*> records;
};
constexpr size_t kHeldTables = 64;

// The array is created on first use and never deleted, so a thread that still runs while the
// process exits finds its locks and lists intact.
HeldTable* TheHeldTables()
{
    static HeldTable* tables = new HeldTable[kHeldTables];
    return tables;
}

size_t HeldTableOf(const void* record)
{
    const auto address = reinterpret_cast<uintptr_t>(record);
    // The low four bits are dropped and higher ones mixed in: address 0x12340 gives 0x1234 ^ 0x12
    // = 0x1226, and modulo 64 that is table 38.
    return (address >> 4 ^ address >> 12) % kHeldTables;
}

bool Holds(const HeldTable& table, const void* record)
{
    return std::find(table.records.begin(), table.records.end(), record) != table.records.end();
}

// The last entry fills the gap, so the order of the list is lost; only membership is ever asked of
// it. An address that is not there is ignored.
void Drop(HeldTable& table, const void* record)
{
    const auto found = std::find(table.records.begin(), table.records.end(), record);
    if (found != table.records.end()) {
        *found = table.records.back();
        table.records.pop_back();
    }
}

}  // namespace

// The device refers to its port weakly: the port's list of captures owns the device, and a strong
// pointer back would keep both alive for good.
CaptureDeviceState::CaptureDeviceState(HANDLE opened, std::shared_ptr<VideoPort> on,
                                       size_t returnsKept)
    : handle(opened), port(on->ref), videoPort(on), returns(returnsKept)
{
}

bool ClaimHeldRecords(const HeldBuffer& buffer)
{
    HeldTable* tables = TheHeldTables();
    // The table with the lower index is locked first, so two claims that need the same pair of
    // tables cannot deadlock.
    const size_t first = std::min(HeldTableOf(buffer.event), HeldTableOf(buffer.info));
    const size_t second = std::max(HeldTableOf(buffer.event), HeldTableOf(buffer.info));
    Lock firstLock(tables[first].lock);
    Lock secondLock;
    // When both addresses fall into one table its lock is already held, and taking it again would
    // block this thread on itself.
    if (second != first)
        secondLock = Lock(tables[second].lock);
    HeldTable& events = tables[HeldTableOf(buffer.event)];
    HeldTable& infos = tables[HeldTableOf(buffer.info)];
    // Both addresses are looked up before either is added, so a refused claim has nothing to undo.
    if (Holds(events, buffer.event) || Holds(infos, buffer.info))
        return false;
    events.records.push_back(buffer.event);
    infos.records.push_back(buffer.info);
    return true;
}

void ReleaseHeldRecords(const HeldBuffer& buffer)
{
    HeldTable* tables = TheHeldTables();
    // One table is locked at a time, so the lock order of ClaimHeldRecords does not matter here.
    for (const void* record : {static_cast<const void*>(buffer.event),
                               static_cast<const void*>(buffer.info)}) {
        HeldTable& table = tables[HeldTableOf(record)];
        std::lock_guard guard(table.lock);
        Drop(table, record);
    }
}

void ForgetHeldRecords()
{
    HeldTable* tables = TheHeldTables();
    for (size_t i = 0; i < kHeldTables; ++i) {
        std::lock_guard guard(tables[i].lock);
        tables[i].records.clear();
    }
}

State& TheState()
{
    static State* state = new State;
    return *state;
}

Logs& TheLogs()
{
    static Logs* logs = new Logs;
    return *logs;
}

std::mutex& ControlLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void Misuse(const std::string& what)
{
    std::fprintf(stderr, "vexsim::ddraw: %s\n", what.c_str());
    std::abort();
}

HANDLE NewKernelHandle(State& state)
{
    // Counting comes before use, so the first handle is 0x4B000000 + 1 * 16 = 0x4B000010.
    ++state.lastHandle;
    return reinterpret_cast<HANDLE>(kFirstHandle + state.lastHandle * kHandleStep);
}

uint64_t HandleKey(HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

std::shared_ptr<VideoPort> FindVideoPort(State& state, VideoPortRef ref)
{
    // A find, not operator[], so that asking for an unknown object does not create it. The shared
    // pointer returned keeps the port alive after the state lock is let go.
    const auto object = state.directDraws.find(ref.directDraw);
    if (object == state.directDraws.end())
        return nullptr;
    const auto port = object->second.videoPorts.find(ref.id);
    return port == object->second.videoPorts.end() ? nullptr : port->second;
}

std::shared_ptr<VideoPort> ClientVideoPort(State& state, VideoPortRef ref)
{
    std::shared_ptr<VideoPort> port = FindVideoPort(state, ref);
    if (!port)
        Misuse("no video port " + std::to_string(ref.id) + " on DirectDraw object " +
               std::to_string(ref.directDraw));
    return port;
}

KernelHandle* FindOpenHandle(State& state, HANDLE handle, HandleKind kind)
{
    // A handle being closed stays in the map until its notification is done, yet counts as unknown
    // here. The pointer returned points into the map and is good only until the entry is erased,
    // so use it under the state lock.
    const auto found = state.handles.find(handle);
    if (found == state.handles.end() || found->second.closing || found->second.kind != kind)
        return nullptr;
    return &found->second;
}

}  // namespace vexsim::ddraw::detail
