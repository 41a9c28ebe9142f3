// The display driver's DirectDraw kernel interface, simulated: DxApi with
// its kernel handles, the client objects behind them, the video port's
// field clock, the capture devices that fill buffers from it, the display
// events, faults on demand and what a test observes.
//
// DxApi (platform/ddkernel.h) checks the sizes of both records against the
// records of the function (sizeof, so the published 32-bit sizes on the
// reference build) before anything else; a wrong size or a missing record
// answers kBadRecord in ddRVal when the output has room for it, and is
// reported to the verifier as rules::WrongRecordSize. An unknown function
// code answers kNotServed. DxApi returns the ddRVal it wrote. The calls
// served:
//  - DD_DXAPI_OPENDIRECTDRAW: a client's user-mode DirectDraw handle to a
//    new kernel handle; the close callback and context are kept for
//    DDNOTIFY_CLOSEDIRECTDRAW.
//  - DD_DXAPI_OPENVIDEOPORT: a kernel DirectDraw handle and a video-port ID
//    of its object to a new kernel video-port handle (close callback for
//    DDNOTIFY_CLOSEVIDEOPORT).
//  - DD_DXAPI_CLOSEHANDLE: any open kernel handle. Kernel handles are
//    independent of each other: closing a DirectDraw handle drops only its
//    display-event registrations, not the handles opened through it.
//    Closing a capture device gives back the buffers it still holds.
//  - DD_DXAPI_SET_VP_FIELD_NUMBER: the number of the port's next field.
//  - DD_DXAPI_REGISTER_CALLBACK, DD_DXAPI_UNREGISTER_CALLBACK: display
//    events (display_events.h).
//  - DD_DXAPI_OPENVPCAPTUREDEVICE: a capture device on a port of the same
//    DirectDraw object, for video or VBI (exactly one of the two flags),
//    its line range (start <= end) and N >= 1, with its close callback.
//  - DD_DXAPI_ADDVPCAPTUREBUFFER: a buffer in system memory, its MDL, its
//    event and its DDCAPBUFFINFO. The device holds it until a field fills
//    it, a flush or its close gives it back: then the DDCAPBUFFINFO is
//    written (dwFieldNumber, bPolarity, liTimeStamp, ddRVal; 0 for the
//    first three when not filled) and the event set, exactly once, with no
//    lock of the interface held; neither is touched after that. A buffer
//    whose event or capture information DirectDraw still holds is refused
//    (kBadRecord) and reported as rules::BufferAddedTwice.
//  - DD_DXAPI_FLUSHVPCAPTUREBUFFERS: every buffer the device holds comes
//    back with kFlushedBuffer, in the order added, before the call returns
//    (unless a fault holds some back); DD_OK.
// A filled buffer gets the field's picture in its ByteCount bytes at the
// MDL's MappedSystemVa (StartVa + ByteOffset when the MDL is not mapped).
// Handles, user-mode handles and surface handles are non-zero and never
// given twice while the process lives. The interface's own locking is
// std::mutex; it never takes a kernel spin lock, so the driver may call it
// under its own.
//
//   DWORD dd = CreateDirectDraw();
//   VideoPortRef port = CreateVideoPort(dd);
//   ... the driver opens handles from dd and port.id, adds buffers ...
//   Step(port, 2);                    // two fields arrive
//   CaptureDevices(), BufferReturns(), CallLog() ...
//   Reset();
//
// Everything here is safe to call from any thread.
#pragma once

#include "platform/ddkernel.h"
#include "sim/ddraw/client.h"
#include "sim/ddraw/display_events.h"
#include "sim/ddraw/faults.h"
#include "sim/ddraw/observation.h"
#include "sim/ddraw/picture.h"
#include "sim/ddraw/results.h"
#include "sim/ddraw/video_port.h"
