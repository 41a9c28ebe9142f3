// VEXPORTD, the VMI port service, as tests and tools see it while it is
// loaded. Its model of the port:
//   - 256 byte-wide registers, numbered 0 to 255 and all 0 at load. A write
//     stores the request's value byte; a read writes the register, zero-
//     extended, as 4 bytes through the caller's output pointer, whatever
//     output size came with it (the library passes 0).
//   - A DMA engine, idle at load. Start (first: the address in the port's
//     space, second: the byte count) answers a 4-byte result: kDmaStarted
//     when an idle engine begins the transfer, kDmaBusy while a transfer is
//     running or paused (nothing changes), kDmaBadLength for a count of 0.
//     Pause needs a running transfer and resume a paused one, else they
//     fail with ERROR_NOT_READY; abort ends any transfer and always
//     succeeds. Transfers do not finish on their own.
//   - Callback requests (first, second and the third argument's byte) are
//     recorded in order; the model delivers no notifications.
// Every request is validated before it acts: an input of the wrong size
// fails with ERROR_INVALID_PARAMETER, a start without a 4-byte output with
// ERROR_INSUFFICIENT_BUFFER, a read without an output pointer or of an
// unknown register with ERROR_INVALID_PARAMETER, an unknown control code
// with ERROR_NOT_SUPPORTED. Each request is logged with its outcome.
#ifndef VEX_SIM_VXD_PORT_SERVICE_H
#define VEX_SIM_VXD_PORT_SERVICE_H

#include <cstdint>
#include <vector>

#include "platform/types.h"
#include "sim/win32/devices.h"

namespace vexsim::vxd {

constexpr char kPortServiceName[] = "VEXPORTD";
constexpr char kPortServiceSymbol[] = "VexPortD_Service";

enum PortControlCode : DWORD {
    kCallbackCode = 0x10001,
    kReadRegisterCode = 0x10002,
    kWriteRegisterCode = 0x10003,
    kDmaStartCode = 0x10004,
    kDmaPauseCode = 0x10005,
    kDmaResumeCode = 0x10006,
    kDmaAbortCode = 0x10007,
};

constexpr DWORD kDmaStarted = 0;
constexpr DWORD kDmaBusy = 2;
constexpr DWORD kDmaBadLength = 3;

enum class DmaState { Idle, Running, Paused };

struct DmaTransfer {
    DWORD address;
    DWORD length;
};

struct CallbackRequest {
    DWORD first;
    DWORD second;
    uint8_t third;
};

// One request as the service received it.
struct PortRequest {
    DWORD code;
    std::vector<uint8_t> input;  // the caller's input bytes, as many as it gave
    const void *output;          // the caller's output pointer
    DWORD outputSize;
    DWORD error;  // 0 when the request succeeded
};

class PortService {
public:
    virtual std::vector<PortRequest> Requests() const = 0;
    virtual void ClearRequests() = 0;

    virtual uint8_t Register(DWORD number) const = 0;
    virtual void SetRegister(DWORD number, uint8_t value) = 0;

    virtual DmaState EngineState() const = 0;
    virtual DmaTransfer LastTransfer() const = 0;  // the last one started

    virtual std::vector<CallbackRequest> Callbacks() const = 0;

    // Every later request with `code` fails with `error` without acting (an
    // error of 0 lets them succeed again). With `writeOutputAnyway` a failed
    // start still writes a result first, as a careless service might.
    virtual void FailRequests(DWORD code, DWORD error, bool writeOutputAnyway) = 0;

protected:
    ~PortService() = default;
};

// The service while VEXPORTD is loaded, else nullptr.
inline PortService *FindPortService() {
    using Getter = PortService *(*)();
    auto get = reinterpret_cast<Getter>(win32::VxDSymbol(kPortServiceName, kPortServiceSymbol));
    return get != nullptr ? get() : nullptr;
}

}  // namespace vexsim::vxd

#endif
