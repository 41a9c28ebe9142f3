// Registrations for the display events, and their announcement.
#include <algorithm>

#include "sim/ddraw/state.h"

namespace vexsim::ddraw {
namespace detail {
namespace {

// Registration keys live apart from the handle values used as keys of the
// close callbacks.
constexpr uint64_t kRegistrationKeys = uint64_t{1} << 62;

bool IsDisplayEvent(ULONG event)
{
    return event == DDEVENT_PRERESCHANGE || event == DDEVENT_POSTRESCHANGE ||
           event == DDEVENT_PREDOSBOX || event == DDEVENT_POSTDOSBOX;
}

// One of the events that are not display events.
bool IsOtherEvent(ULONG event)
{
    return event == DDEVENT_DISPLAY_VSYNC || event == DDEVENT_VP_VSYNC || event == DDEVENT_VP_LINE;
}

// A registration is identified by handle, event, callback and context. The two parameters are left
// out, so registering again with other parameters still matches the first.
bool SameRegistration(const RegistrationView& view, const DDREGISTERCALLBACK& in)
{
    return view.directDraw == in.hDirectDraw && view.event == in.dwEvents &&
           view.callback == in.pfnCallback && view.context == in.pContext;
}

// Collects the keys under the lock and notifies after releasing it, so a callback can call back
// into code that takes state.lock. Keys are kept instead of pointers because the vector may grow
// or shrink while the lock is free.
void Fire(DWORD event, DWORD code)
{
    State& state = TheState();
    std::vector<uint64_t> keys;
    {
        Lock lock(state.lock);
        for (const Registration& registration : state.registrations) {
            if (registration.view.event == event)
                keys.push_back(registration.key);
        }
    }
    for (uint64_t key : keys)
        NotifyRegistration(key, code);
}

}  // namespace

Answer ServeRegister(const DDREGISTERCALLBACK& in, const void*)
{
    State& state = TheState();
    Lock lock(state.lock);
    if (!FindOpenHandle(state, in.hDirectDraw, HandleKind::DirectDraw))
        return {kUnknownObject};
    // Has to come before the next check, which would answer kBadRecord for these events too.
    if (IsOtherEvent(in.dwEvents))
        return {kNotServed};
    if (!IsDisplayEvent(in.dwEvents) || !in.pfnCallback)
        return {kBadRecord};
    const bool known = std::any_of(state.registrations.begin(), state.registrations.end(),
                                   [&](const Registration& r) { return SameRegistration(r.view, in); });
    if (!known) {
        Registration registration;
        // The high bit marks the key as a registration's and the counter makes it unique: with the
        // counter at 5 beforehand, the key is 2^62 + 6.
        registration.key = kRegistrationKeys | ++state.lastRegistration;
        registration.view = {in.hDirectDraw, in.dwEvents, in.pfnCallback,
                             in.pContext,  in.dwParam1, in.dwParam2};
        state.registrations.push_back(registration);
    }
    return {DD_OK};
}

Answer ServeUnregister(const DDREGISTERCALLBACK& in, const void*)
{
    State& state = TheState();
    Lock lock(state.lock);
    if (!FindOpenHandle(state, in.hDirectDraw, HandleKind::DirectDraw))
        return {kUnknownObject};
    const auto found = std::find_if(state.registrations.begin(), state.registrations.end(),
                                    [&](const Registration& r) { return SameRegistration(r.view, in); });
    if (found == state.registrations.end())
        return {kBadRecord};
    // Copied out first, since erasing invalidates the iterator.
    const uint64_t key = found->key;
    state.registrations.erase(found);
    // The entry is erased before the wait, so a Fire that starts later no longer collects its key
    // and only notifications already under way matter.
    WaitForCallbacks(lock, key);
    return {DD_OK};
}

}  // namespace detail

void FireDisplayModeChange()
{
    // The second Fire collects its keys afresh, so a registration added or removed by a callback
    // of the first one counts for the second.
    detail::Fire(DDEVENT_PRERESCHANGE, DDNOTIFY_PRERESCHANGE);
    detail::Fire(DDEVENT_POSTRESCHANGE, DDNOTIFY_POSTRESCHANGE);
}

void FireDosBox()
{
    detail::Fire(DDEVENT_PREDOSBOX, DDNOTIFY_PREDOSBOX);
    detail::Fire(DDEVENT_POSTDOSBOX, DDNOTIFY_POSTDOSBOX);
}

}  // namespace vexsim::ddraw
