// Loading and unloading a minidriver module, and the adapters it drives.
#include "sim/host/driver.h"

#include <algorithm>

#include "sim/host/host_state.h"
#include "sim/kernel/handles.h"
#include "sim/kernel/objects.h"
#include "sim/kernel/pool.h"
#include "sim/kernel/threads.h"

namespace vexsim::host {
namespace detail {
namespace {

// Each byte becomes one UTF-16 unit with no decoding, so only ASCII text keeps its meaning.
std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// "dir/vexcap.so" or "dir/vexcap.sys" -> "vexcap".
std::string ModuleStem(const std::string& path)
{
    // Without a slash the whole path is the file name.
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The cut is at the first dot, so "vexcap.v2.sys" also gives "vexcap"; without a dot, find
    // returns npos and substr keeps the whole name.
    return name.substr(0, name.find('.'));
}

// The result borrows the text's buffer, so the string must outlive it and stay unmodified. Both
// lengths count bytes, not characters: 10 characters give 20.
UNICODE_STRING Counted(std::u16string& text)
{
    const auto bytes = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    return UNICODE_STRING{bytes, bytes, text.data()};
}

// The driver's adapters are gone: nothing of its pool tag may be left, and
// none of the platform's system threads may still run.
void CheckLeftovers(DriverState& driver)
{
    // Noted before the checks, so that Unload can tell whether the driver has been called since.
    driver.callbacksAtLastCheck = driver.callbacksMade;
    // Each check gets its own variable so that all three run and report; chaining the calls with
    // && would stop at the first failure.
    const bool noPool = kernel::VerifyNoPoolLeaks(driver.options.poolTag);
    const bool noThreads = kernel::VerifyNoSystemThreads(driver.options.threadExitGrace);
    const bool noReferences = kernel::VerifyNoObjectReferences();
    driver.threadsLeft = !noThreads;
    driver.lastCheckClean = noPool && noThreads && noReferences;
}

}  // namespace
}  // namespace detail

Driver::Driver(std::shared_ptr<detail::DriverState> state) : state_(std::move(state)) {}

std::unique_ptr<Driver> Driver::Load(const std::string& modulePath, const LoadOptions& options,
                                     std::string* error)
{
    auto state = std::make_shared<detail::DriverState>();
    state->modulePath = modulePath;
    state->options = options;
    std::string reason;
    state->module = pe::Module::Load(modulePath, "DriverEntry", true, &reason);
    if (state->module == nullptr) {
        if (error != nullptr)
            *error = reason;
        return nullptr;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(state->module->EntryPoint());
    std::u16string service = options.serviceName;
    if (service.empty())
        service = detail::Widen(detail::ModuleStem(modulePath));
    // Nothing before this point touches the kernel's or the host's tables, so the failure return
    // above has only the state to drop.
    state->object = kernel::CreateDriverObject(u"\\Driver\\" + service);
    state->object->DriverInit = entry;
    state->registryPathText =
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + service;
    // Points into registryPathText, which lives in the same state and must not change from here
    // on.
    state->registryPath = detail::Counted(state->registryPathText);
    // Must come before the entry call: StreamClassRegisterAdapter runs inside DriverEntry and
    // finds this state through the directory.
    detail::RegisterDriver(state);

    // Counted by hand, as there is no adapter yet for CallDriver. The count is now 1 against 0 at
    // the last check, so a driver that never gets an adapter is still leak-checked at unload.
    ++state->callbacksMade;
    state->entryStatus = entry(state->object, &state->registryPath);
    return std::unique_ptr<Driver>(new Driver(std::move(state)));
}

Driver::~Driver()
{
    // Unload clears the object, which marks the driver as already unloaded.
    if (state_->object != nullptr)
        Unload();
}

NTSTATUS Driver::EntryStatus() const
{
    return state_->entryStatus;
}

bool Driver::IsRegistered() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->registered;
}

const HW_INITIALIZATION_DATA& Driver::Registration() const
{
    return state_->registration;
}

std::string Driver::RegistrationError() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->registrationError;
}

PDRIVER_OBJECT Driver::DriverObject() const
{
    return state_->object;
}

const UNICODE_STRING& Driver::RegistryPath() const
{
    return state_->registryPath;
}

Adapter* Driver::AddAdapter(const AdapterConfig& config)
{
    if (config.physicalDeviceObject == nullptr)
        return nullptr;
    auto adapter = std::make_shared<detail::AdapterState>();
    {
        // The test and the copy share one lock, so the adapter gets a complete registration and
        // then works from its own snapshot.
        std::lock_guard<std::mutex> guard(state_->lock);
        if (!state_->registered)
            return nullptr;
        adapter->registration = state_->registration;
    }
    adapter->driver = state_;
    adapter->config = config;
    detail::StartAdapter(adapter);
    // StartAdapter returns no status, so the adapter is listed however its start went.
    state_->adapters.push_back(std::unique_ptr<Adapter>(new Adapter(adapter)));
    return state_->adapters.back().get();
}

void Driver::RemoveAdapter(Adapter* adapter)
{
    auto& adapters = state_->adapters;
    // The pointer is only compared, so one that is null or already removed matches nothing and is
    // ignored.
    const auto found = std::find_if(adapters.begin(), adapters.end(),
                                    [&](const auto& owned) { return owned.get() == adapter; });
    if (found == adapters.end())
        return;
    // Stopped while still listed, because the erase destroys the Adapter the client's pointer
    // names.
    detail::StopAdapter(adapter->state_);
    adapters.erase(found);
    // Adapters share the driver's pool tag, so what a remaining adapter still holds would look
    // like a leak.
    if (adapters.empty())
        detail::CheckLeftovers(*state_);
}

bool Driver::Unload()
{
    // Removes the newest adapter first; the removal of the last one runs the leak check.
    while (!state_->adapters.empty())
        RemoveAdapter(state_->adapters.back().get());
    // Equal counts mean the last removal's check still stands, so it is not repeated.
    if (state_->callbacksMade != state_->callbacksAtLastCheck)
        detail::CheckLeftovers(*state_);
    // Taken out of the directory first, so that no lookup can return an object already deleted.
    detail::UnregisterDriver(state_->object);
    kernel::DeleteDriverObject(state_->object);
    state_->object = nullptr;
    // A thread still running, or still returning from one of the driver's
    // IRP completion routines, may yet be in the module's code.
    if (state_->threadsLeft ||
        !kernel::WaitForCompletionRoutines(state_->options.threadExitGrace))
        state_->module->Abandon();
    state_->module.reset();
    return state_->lastCheckClean;
}

}  // namespace vexsim::host
