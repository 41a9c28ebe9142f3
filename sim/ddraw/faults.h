// Faults on demand. A refused call passes the record-size check, then
// answers the fault's result with nothing done and nothing written but
// ddRVal (and a null handle for an open). Faults of several kinds add up;
// each call uses the first armed fault of its function code.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/ddkernel.h"
#include "sim/ddraw/results.h"

namespace vexsim::ddraw {

enum class OpenKind { DirectDraw, VideoPort, CaptureDevice };

// The next open of that kind answers `result`.
void RefuseNextOpen(OpenKind kind, DWORD result = kRefused);

// The next `count` DD_DXAPI_ADDVPCAPTUREBUFFER calls answer `result`; the
// buffers are not taken, so their events are never set.
void RefuseBuffers(uint64_t count, DWORD result = kRefused);

// The nth call (1: the next one) of `function` answers `result`; for a
// registration that fails part-way, say.
void FailNthCall(DWORD function, uint64_t nth, DWORD result = kRefused);

// Calls the faults above have refused so far; never reset, so a test takes
// the difference over what it ran.
uint64_t CallsRefusedByFaults();

// How the next flush holds buffers back:
//  - UntilReleased: the flush call itself does not return until a test
//    releases the buffers it kept (or their device closes).
//  - ReturnLater: the flush returns DD_OK at once and the kept buffers come
//    back when a test releases them.
// It keeps the `keep` newest buffers of the device (all, by default) and
// gives the older ones back at once, so buffers still come back in the
// order they were added. Buffers kept are no longer filled by fields. The
// hold is used up by the next flush, even one that finds nothing to keep.
enum class FlushHold { UntilReleased, ReturnLater };
void HoldNextFlush(FlushHold how, size_t keep = SIZE_MAX);

// Gives back every buffer a flush kept (with kFlushedBuffer), on the
// calling thread, oldest first.
void ReleaseHeldBuffers();

// Waits (in real time) until a flush keeps buffers back; false if none
// does within `timeout`.
bool WaitForHeldFlush(std::chrono::milliseconds timeout);

// DirectDraw closes the capture device on its own: its handle answers
// kUnknownObject from now on, its buffers come back with kClosedBuffer,
// then the driver's close callback gets DDNOTIFY_CLOSECAPTURE with its
// context, on the calling thread. Returns false if the handle names no
// open capture device.
bool CloseCaptureDevice(HANDLE capture);

// Runs on the calling thread as DxApi is entered, before the call is
// served or refused; a test holds a driver thread there to order it
// against another. Empty: none.
using CallHook = std::function<void(DWORD function)>;
void SetCallHook(CallHook hook);

// Disarms every fault, held flushes included (their buffers stay kept
// until released).
void ClearFaults();

}  // namespace vexsim::ddraw
