// Display events as DirectDraw announces them to the callbacks registered
// with DD_DXAPI_REGISTER_CALLBACK.
//
// A registration is one display event (DDEVENT_PRERESCHANGE,
// DDEVENT_POSTRESCHANGE, DDEVENT_PREDOSBOX or DDEVENT_POSTDOSBOX) with a
// callback, a context and two parameters, on a kernel DirectDraw handle.
// Registering the same event, callback and context on the same handle
// again answers DD_OK and changes nothing (the parameters stay the first
// ones); unregistering names event, callback and context, and one that is
// not registered answers kBadRecord. Closing the kernel handle drops its
// registrations.
//
// The notifications are made on the calling thread, in registration order,
// with no lock of the interface held, so a callback may call DxApi again
// (a flush, say). Once an unregistration or a close of the handle returns,
// its callbacks are not running and are not called again.
#pragma once

namespace vexsim::ddraw {

// DDNOTIFY_PRERESCHANGE to every registration of DDEVENT_PRERESCHANGE,
// then DDNOTIFY_POSTRESCHANGE to every one of DDEVENT_POSTRESCHANGE.
void FireDisplayModeChange();

// DDNOTIFY_PREDOSBOX, then DDNOTIFY_POSTDOSBOX, likewise.
void FireDosBox();

}  // namespace vexsim::ddraw
