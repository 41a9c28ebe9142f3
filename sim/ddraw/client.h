// What a capture application does in user mode with DirectDraw: create a
// DirectDraw object, a video port on it and surfaces. The values returned
// are what the client hands the driver as the DirectDraw-handle,
// video-port-ID and surface-handle properties.
//
// Destroying an object while the driver has kernel handles open on it
// sends the close notifications through the callbacks given at open, with
// their contexts, on the calling thread: a video port first closes the
// capture devices on it (their buffers come back with kClosedBuffer, then
// DDNOTIFY_CLOSECAPTURE), then DDNOTIFY_CLOSEVIDEOPORT for each kernel
// handle to it; a DirectDraw object destroys its video ports and surfaces,
// then sends DDNOTIFY_CLOSEDIRECTDRAW for each kernel handle to it and
// drops the display-event registrations made through them. A handle closed
// this way answers kUnknownObject from then on. Surfaces have no kernel
// handles, so destroying one notifies nobody.
//
// Using a value that names no live object here is a test's mistake: it is
// printed and the process aborts.
#pragma once

#include "platform/ddkernel.h"

namespace vexsim::ddraw {

// A client's video port: its DirectDraw object and its ID there (0 for the
// first port of an object, then 1, 2, ...; an ID is not given again on the
// same object).
struct VideoPortRef {
    DWORD directDraw = 0;
    DWORD id = 0;

    bool operator==(const VideoPortRef& other) const
    {
        return directDraw == other.directDraw && id == other.id;
    }
    bool operator!=(const VideoPortRef& other) const { return !(*this == other); }
};

// A new DirectDraw object's user-mode handle: non-zero, never given twice.
DWORD CreateDirectDraw();
void DestroyDirectDraw(DWORD directDraw);

// A new video port on the object, its field clock stepped (video_port.h).
VideoPortRef CreateVideoPort(DWORD directDraw);
void DestroyVideoPort(VideoPortRef port);

// A new surface's handle: non-zero, never given twice.
DWORD CreateSurface(DWORD directDraw);
void DestroySurface(DWORD directDraw, DWORD surface);
bool SurfaceExists(DWORD directDraw, DWORD surface);

}  // namespace vexsim::ddraw
