// The video port's field clock. Fields arrive one after another; each
// carries the port's next field number (then counted on by one), the
// polarity of that number (0 even, 1 odd) and its arrival time on the
// kernel's clock. At each arrival every open capture device of the port
// whose N divides the field number (N = capture every N fields) takes its
// oldest held buffer and fills it (capture_device in observation.h).
//
// DD_DXAPI_SET_VP_FIELD_NUMBER sets the number the next field will carry.
// A new port starts at field number 0.
//
// How fields arrive is chosen per port:
//  - Stepped (the default): only when a test calls Step, on its thread,
//    stamped with the system time of the call.
//  - Timed: 59.94 (60000/1001) fields per second on the kernel's clock,
//    from a clock thread of the port. The clock starts at the system time
//    of SetFieldClock; field k (1, 2, ...) arrives at start + k x 1001/60000
//    s, rounded up to the next 100 ns, and carries that time. The thread
//    waits for each arrival with KeWaitForSingleObject and an absolute
//    time-out, so in virtual time fields arrive exactly as a test moves the
//    clock on, those overdue all at once. While it waits it counts among the
//    kernel's waiting threads.
//  - Fast: back to back from the clock thread, stamped with the system time
//    of each, as long as some open capture device of the port holds a
//    buffer; while none does the port rests and its number stands.
#pragma once

#include "platform/ddkernel.h"
#include "sim/ddraw/client.h"
#include "sim/ddraw/picture.h"

namespace vexsim::ddraw {

enum class FieldClock { Stepped, Timed, Fast };

// Stops any clock thread of the port, then starts the new clock.
void SetFieldClock(VideoPortRef port, FieldClock clock);

// `count` fields arrive now, on the calling thread. Only for a stepped port
// (anything else is a test's mistake and aborts).
void Step(VideoPortRef port, DWORD count = 1);

// The field counter jumps: the next field carries a number `count` higher
// than it would have, and no field arrives for the skipped numbers.
void SkipFields(VideoPortRef port, DWORD count);

// The number the next field will carry.
DWORD NextFieldNumber(VideoPortRef port);

// Fields that have arrived at the port since it was created.
uint64_t FieldsArrived(VideoPortRef port);

// Returns once a timed port has delivered every field due at the current
// system time (at once for other ports). With virtual time this is how a
// test knows the fields of the time it moved on have all arrived.
void WaitForFieldClock(VideoPortRef port);

// Replaces the port's picture source; an empty function restores the test
// pattern. Fields already being written keep the source they started with.
void SetPictureSource(VideoPortRef port, PictureSource source);

// Replaces the port's field gate; an empty function lets every field
// through (the default). While the gate answers false, a field that comes
// due does not arrive: its number is not used, no buffer fills and it is
// not counted among the fields arrived. A fast clock whose gate is shut
// asks again every millisecond of real time.
void SetFieldGate(VideoPortRef port, FieldGate gate);

}  // namespace vexsim::ddraw
