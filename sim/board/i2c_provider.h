// The display driver's I2C provider: a driver object with one physical
// device object, the board's capture function, which is the device object
// the host hands to the capture driver. Its IRP_MJ_PNP dispatch answers
// IRP_MN_QUERY_INTERFACE for GUID_I2C_INTERFACE by filling the caller's
// I2CINTERFACE (Size, Version 1, Context the device object, no-op
// reference routines, OpenAccess and Access); every other request is
// completed with the status it came with.
//
// Modes:
//  - Synchronous: the query is answered and completed in the dispatch;
//  - Pending: the dispatch returns STATUS_PENDING and another thread fills
//    the interface and completes the request;
//  - Absent: no provider; the query is completed untouched, so the entry
//    points stay null.
// Both entry points work only with the provider's own device object
// (anything else gives STATUS_INVALID_PARAMETER) and pass the control
// record to the bus.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "sim/board/i2c_bus.h"

namespace vexsim::board {

enum class ProviderMode { Synchronous, Pending, Absent };

class I2cProvider {
public:
    I2cProvider(I2cBus& bus, ProviderMode mode);
    // Waits for pending completions, then deletes the device and driver
    // objects (with the device's registry key).
    ~I2cProvider();

    I2cProvider(const I2cProvider&) = delete;
    I2cProvider& operator=(const I2cProvider&) = delete;

    PDEVICE_OBJECT PhysicalDeviceObject() const { return device_; }

    void SetMode(ProviderMode mode) { mode_.store(mode); }
    ProviderMode Mode() const { return mode_.load(); }

private:
    static NTSTATUS NTAPI DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS NTAPI OpenAccess(PDEVICE_OBJECT device, BOOL open, PI2CControl control);
    static NTSTATUS NTAPI Access(PDEVICE_OBJECT device, PI2CControl control);
    static I2cProvider* ProviderOf(PDEVICE_OBJECT device);
    static void AnswerQuery(PDEVICE_OBJECT device, PIRP irp);

    void CompleteLater(PDEVICE_OBJECT device, PIRP irp);

    I2cBus& bus_;
    std::atomic<ProviderMode> mode_;
    PDRIVER_OBJECT driver_;
    PDEVICE_OBJECT device_;

    std::mutex completersLock_;
    std::vector<std::thread> completers_;
};

}  // namespace vexsim::board
