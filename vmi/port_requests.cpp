// The seven service requests: one synchronous device I/O control each, with
// no byte count and no overlapped record.
#include "vmi/vexmove.h"
#include "vmi/vexmove_state.h"

namespace {

enum VMI_CONTROL_CODE : DWORD {
    IOCTL_VMI_CALLBACK = 0x10001,
    IOCTL_VMI_READ_REGISTER = 0x10002,
    IOCTL_VMI_WRITE_REGISTER = 0x10003,
    IOCTL_VMI_DMA_START = 0x10004,
    IOCTL_VMI_DMA_PAUSE = 0x10005,
    IOCTL_VMI_DMA_RESUME = 0x10006,
    IOCTL_VMI_DMA_ABORT = 0x10007,
};

// The input of every callback request. There is one for the process, so
// threads calling at once write the same record; its fields are stored
// without fences, and bytes 9-11 stay 0.
struct CALLBACK_BLOCK {
    DWORD dwFirst;
    DWORD dwSecond;
    BYTE bThird;
    BYTE abReserved[3];
};
VEX_STATIC_ASSERT(sizeof(CALLBACK_BLOCK) == 12, "the callback input is 12 bytes");

CALLBACK_BLOCK CallbackBlock;

// Bytes 5-7 are padding and are sent as they happen to be.
struct WRITE_REGISTER_INPUT {
    DWORD dwRegister;
    BYTE bValue;
};
VEX_STATIC_ASSERT(sizeof(WRITE_REGISTER_INPUT) == 8, "the write input is 8 bytes");

struct DMA_START_INPUT {
    DWORD dwFirst;
    DWORD dwSecond;
};
VEX_STATIC_ASSERT(sizeof(DMA_START_INPUT) == 8, "the start input is 8 bytes");

BOOL SendRequest(DWORD dwCode, LPVOID pInput, DWORD cbInput, LPVOID pOutput, DWORD cbOutput) {
    return DeviceIoControl(VxDHandle(), dwCode, pInput, cbInput, pOutput, cbOutput, NULL, NULL);
}

}  // namespace

int QuillonVMI_Callback(DWORD dwFirst, DWORD dwSecond, BYTE bThird) {
    __atomic_store_n(&CallbackBlock.dwFirst, dwFirst, __ATOMIC_RELAXED);
    __atomic_store_n(&CallbackBlock.dwSecond, dwSecond, __ATOMIC_RELAXED);
    __atomic_store_n(&CallbackBlock.bThird, bThird, __ATOMIC_RELAXED);
    return SendRequest(IOCTL_VMI_CALLBACK, &CallbackBlock, sizeof(CallbackBlock), NULL, 0) ? 1
                                                                                           : 0;
}

int ReadVMIReg(DWORD dwRegister, PDWORD pdwValue) {
    DWORD dwInput = dwRegister;
    return SendRequest(IOCTL_VMI_READ_REGISTER, &dwInput, sizeof(dwInput), pdwValue, 0) ? 1 : 0;
}

int WriteVMIReg(DWORD dwRegister, BYTE bValue) {
    WRITE_REGISTER_INPUT input;
    input.dwRegister = dwRegister;
    input.bValue = bValue;
    return SendRequest(IOCTL_VMI_WRITE_REGISTER, &input, sizeof(input), NULL, 0) ? 1 : 0;
}

int VMI_DMAStart(DWORD dwFirst, DWORD dwSecond) {
    DMA_START_INPUT input;
    input.dwFirst = dwFirst;
    input.dwSecond = dwSecond;
    DWORD dwResult = 0;
    if (!SendRequest(IOCTL_VMI_DMA_START, &input, sizeof(input), &dwResult, sizeof(dwResult))) {
        return 1;
    }
    return (int)dwResult;
}

int VMI_DMAPause(void) { return SendRequest(IOCTL_VMI_DMA_PAUSE, NULL, 0, NULL, 0) ? 1 : 0; }

int VMI_DMAResume(void) { return SendRequest(IOCTL_VMI_DMA_RESUME, NULL, 0, NULL, 0) ? 1 : 0; }

int VMI_DMAAbort(void) { return SendRequest(IOCTL_VMI_DMA_ABORT, NULL, 0, NULL, 0) ? 1 : 0; }
