// A minidriver module loaded into the simulated stream class host. Loading
// maps the module (a PE image or an ELF shared object, by its file format;
// a PE image's imports bound to the simulated system modules), creates its
// driver object and registry path and calls DriverEntry, whose
// StreamClassRegisterAdapter the host checks and keeps.
// The driver has no unload routine: unloading removes the adapters left,
// calls nothing in the driver, and has the kernel's verifier check that the
// driver left no pool of its tag and no system thread running.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/stream_class.h"
#include "sim/host/adapter.h"

namespace vexsim::host {

namespace detail {
struct DriverState;
}

// "Wdm " in memory order.
inline constexpr ULONG kDriverPoolTag = 0x206D6457;

// Bytes each extension size of a registration may ask for at most.
inline constexpr ULONG kMaxExtensionSize = 1u << 20;

struct LoadOptions {
    // Anything but success: StreamClassRegisterAdapter refuses with it.
    NTSTATUS registrationStatus = STATUS_SUCCESS;
    // The service key name in the registry path; default: the module's
    // file name without its extension.
    std::u16string serviceName;
    ULONG poolTag = kDriverPoolTag;  // the tag of the leak check
    // How long the leak check lets the driver's system threads end.
    std::chrono::milliseconds threadExitGrace{5000};
};

class Driver {
public:
    // Null when the module cannot be mapped or has no DriverEntry; `error`
    // then says why. A DriverEntry that fails still gives a Driver.
    static std::unique_ptr<Driver> Load(const std::string& modulePath,
                                        const LoadOptions& options = {},
                                        std::string* error = nullptr);
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    ~Driver();  // unloads, unless done

    NTSTATUS EntryStatus() const;
    bool IsRegistered() const;
    // The registration record as the host kept it; valid when registered.
    const HW_INITIALIZATION_DATA& Registration() const;
    // Why the host refused the registration; empty when it did not.
    std::string RegistrationError() const;
    PDRIVER_OBJECT DriverObject() const;
    const UNICODE_STRING& RegistryPath() const;

    // Starts an adapter; null when the driver is not registered or the
    // configuration names no physical device object. The
    // adapter belongs to the driver until RemoveAdapter or unload. Adapters
    // are added and removed, and the driver unloaded, from one thread.
    Adapter* AddAdapter(const AdapterConfig& config);
    // Tears the adapter down; the last adapter's removal runs the leak check.
    void RemoveAdapter(Adapter* adapter);

    // True when the leak check found nothing. The module stays mapped when
    // one of its threads still runs.
    bool Unload();

private:
    explicit Driver(std::shared_ptr<detail::DriverState> state);
    std::shared_ptr<detail::DriverState> state_;
};

}  // namespace vexsim::host
