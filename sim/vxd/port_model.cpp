/*
 * Carries out the port service's control codes against an in-memory register file and DMA state.
 * Handle is the way in: it records the input, then either applies an error set through
 * FailRequests or runs Validate and, if that passes, Carry, and logs the outcome. The other public
 * methods read or preset the same state. Each public method takes lock_, while Validate and Carry
 * rely on Handle holding it.
 */
#include "sim/vxd/port_model.h"

#include "platform/win32.h"

namespace vexsim::vxd {
namespace {

constexpr DWORD kRegisterCount = 256;

// Built byte by byte, so neither the host's byte order nor the buffer's alignment matters: 34 12
// 00 00 gives 0x1234. The cast comes before the shift so that a high top byte is not shifted into
// an int's sign bit.
DWORD Little32(const uint8_t *bytes) {
    return DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 |
           DWORD(bytes[3]) << 24;
}

void WriteLittle32(void *output, DWORD value) {
    auto *bytes = static_cast<uint8_t *>(output);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// What a code demands of its buffers: an exact input size, and either no output, a pointer whose
// size is not checked, or room for a 4-byte result.
struct Layout {
    DWORD inputSize;
    enum { kNone, kPointer, kResult } output;
};

bool LayoutOf(DWORD code, Layout &layout) {
    switch (code) {
    case kCallbackCode: layout = {12, Layout::kNone}; return true;
    case kReadRegisterCode: layout = {4, Layout::kPointer}; return true;
    case kWriteRegisterCode: layout = {8, Layout::kNone}; return true;
    case kDmaStartCode: layout = {8, Layout::kResult}; return true;
    case kDmaPauseCode:
    case kDmaResumeCode:
    case kDmaAbortCode: layout = {0, Layout::kNone}; return true;
    default: return false;
    }
}

}  // namespace

DWORD PortModel::Handle(VXD_IOCTL_REQUEST &request) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto *input = static_cast<const uint8_t *>(request.lpvInBuffer);
    // The input is copied before the request acts, so rejected requests are logged with their
    // bytes too.
    PortRequest logged{request.dwIoControlCode,
                       input != nullptr ? std::vector<uint8_t>(input, input + request.cbInBuffer)
                                        : std::vector<uint8_t>(),
                       request.lpvOutBuffer, request.cbOutBuffer, ERROR_SUCCESS};

    auto failure = failures_.find(request.dwIoControlCode);
    if (failure != failures_.end()) {
        logged.error = failure->second.error;
        // Only a start can still produce output here; the engine state stays as it was although
        // the caller's buffer says kDmaStarted.
        if (failure->second.writeOutputAnyway && request.dwIoControlCode == kDmaStartCode &&
            request.lpvOutBuffer != nullptr && request.cbOutBuffer >= 4) {
            WriteLittle32(request.lpvOutBuffer, kDmaStarted);
            request.cbBytesReturned = 4;
        }
    } else {
        logged.error = Validate(request);
        if (logged.error == ERROR_SUCCESS) logged.error = Carry(request);
    }
    requests_.push_back(logged);
    return logged.error;
}

DWORD PortModel::Validate(const VXD_IOCTL_REQUEST &request) const {
    Layout layout;
    if (!LayoutOf(request.dwIoControlCode, layout)) return ERROR_NOT_SUPPORTED;
    if (request.cbInBuffer != layout.inputSize ||
        (layout.inputSize != 0 && request.lpvInBuffer == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    switch (layout.output) {
    case Layout::kNone:
        // Both must be clear: a size without a pointer, or a pointer with size 0, is rejected as
        // well.
        if (request.lpvOutBuffer != nullptr || request.cbOutBuffer != 0) {
            return ERROR_INVALID_PARAMETER;
        }
        break;
    case Layout::kPointer:
        if (request.lpvOutBuffer == nullptr) return ERROR_INVALID_PARAMETER;
        break;
    case Layout::kResult:
        if (request.lpvOutBuffer == nullptr || request.cbOutBuffer < 4) {
            return ERROR_INSUFFICIENT_BUFFER;
        }
        break;
    }
    return ERROR_SUCCESS;
}

// Runs only after Validate has passed, so the input and output pointers are used without further
// checks.
DWORD PortModel::Carry(VXD_IOCTL_REQUEST &request) {
    const auto *input = static_cast<const uint8_t *>(request.lpvInBuffer);
    switch (request.dwIoControlCode) {
    case kCallbackCode:
        callbacks_.push_back({Little32(input), Little32(input + 4), input[8]});
        return ERROR_SUCCESS;
    case kReadRegisterCode: {
        DWORD number = Little32(input);
        if (number >= kRegisterCount) return ERROR_INVALID_PARAMETER;
        WriteLittle32(request.lpvOutBuffer, registers_[number]);
        request.cbBytesReturned = 4;
        return ERROR_SUCCESS;
    }
    case kWriteRegisterCode: {
        DWORD number = Little32(input);
        if (number >= kRegisterCount) return ERROR_INVALID_PARAMETER;
        // The value is the first byte of the second input DWORD; bytes 5 to 7 are ignored.
        registers_[number] = input[4];
        return ERROR_SUCCESS;
    }
    case kDmaStartCode: {
        DWORD result = kDmaStarted;
        DmaTransfer wanted = {Little32(input), Little32(input + 4)};
        // A refused start is still a successful request: the caller learns of it from the 4-byte
        // result, and transfer_ keeps the previous start. Busy is tested first, so a zero count
        // during a transfer answers kDmaBusy.
        if (state_ != DmaState::Idle) {
            result = kDmaBusy;
        } else if (wanted.length == 0) {
            result = kDmaBadLength;
        } else {
            state_ = DmaState::Running;
            transfer_ = wanted;
        }
        WriteLittle32(request.lpvOutBuffer, result);
        request.cbBytesReturned = 4;
        return ERROR_SUCCESS;
    }
    case kDmaPauseCode:
        if (state_ != DmaState::Running) return ERROR_NOT_READY;
        state_ = DmaState::Paused;
        return ERROR_SUCCESS;
    case kDmaResumeCode:
        if (state_ != DmaState::Paused) return ERROR_NOT_READY;
        state_ = DmaState::Running;
        return ERROR_SUCCESS;
    case kDmaAbortCode:
        // transfer_ is left alone, so LastTransfer still reports the aborted one.
        state_ = DmaState::Idle;
        return ERROR_SUCCESS;
    }
    return ERROR_NOT_SUPPORTED;
}

std::vector<PortRequest> PortModel::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void PortModel::ClearRequests() {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
}

uint8_t PortModel::Register(DWORD number) const {
    std::lock_guard<std::mutex> guard(lock_);
    // A number out of range reads as 0, just like a cleared register.
    return number < kRegisterCount ? registers_[number] : 0;
}

void PortModel::SetRegister(DWORD number, uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (number < kRegisterCount) registers_[number] = value;
}

DmaState PortModel::EngineState() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

DmaTransfer PortModel::LastTransfer() const {
    std::lock_guard<std::mutex> guard(lock_);
    return transfer_;
}

std::vector<CallbackRequest> PortModel::Callbacks() const {
    std::lock_guard<std::mutex> guard(lock_);
    return callbacks_;
}

void PortModel::FailRequests(DWORD code, DWORD error, bool writeOutputAnyway) {
    std::lock_guard<std::mutex> guard(lock_);
    if (error == ERROR_SUCCESS) {
        failures_.erase(code);
    } else {
        // A second call for the same code replaces the first.
        failures_[code] = {error, writeOutputAnyway};
    }
}

}  // namespace vexsim::vxd
