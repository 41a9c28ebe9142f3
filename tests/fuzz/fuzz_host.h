// The driver module in the simulated host for the fuzz targets: loaded once
// per process, the kernel on virtual time, the verifier aborting on the
// first breach (so that libFuzzer keeps the input). A Session gives one
// input its own board and adapter; removing it at the end has the host
// check that the driver left no request, pool or thread behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream_class.h"
#include "sim/board/board.h"
#include "sim/host/adapter.h"

namespace vexfuzz {

// A finding: says what broke, then aborts.
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The installer INF's board (decoder at 0x8A, composite input 1) with an
// S-Video input 0.
const std::string& BoardInf();

class Session {
public:
    // Runs `install` on the new board (its driver key holds BoardInf()'s
    // values) before the adapter starts.
    explicit Session(const std::function<void(vexsim::board::Board&)>& install = {});
    ~Session();

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    vexsim::host::Adapter& Adapter() { return *adapter_; }
    vexsim::board::Board& Board() { return *board_; }

    // The first range of the stream's catalogue entry, and the format the
    // data intersection makes of it (empty when there is none).
    std::vector<uint8_t> CatalogueRange(ULONG stream);
    std::vector<uint8_t> DefaultFormat(ULONG stream);
    ULONG StreamCount();

private:
    std::unique_ptr<vexsim::board::Board> board_;
    vexsim::host::Adapter* adapter_ = nullptr;
};

// Bytes the driver holds in pool now.
size_t DriverPool();

// Gives the driver's system threads (the capture threads) the chance to
// act on what the input did last: returns once every one of them waits in
// the kernel, or after two seconds of real time. Only makes a run repeat
// itself; nothing is judged by it.
void SettleSystemThreads();

}  // namespace vexfuzz
