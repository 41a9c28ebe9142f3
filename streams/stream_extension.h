// Per-stream and per-request records of the capture filter's streams.
#ifndef VEXCAP_STREAMS_STREAM_EXTENSION_H
#define VEXCAP_STREAMS_STREAM_EXTENSION_H

#include "platform/kernel.h"
#include "platform/stream_class.h"
#include "platform/ks.h"
#include "platform/ksmedia.h"
#include "platform/ddkernel.h"

struct _HW_DEVICE_EXTENSION;

// Stream numbers of the capture filter.
enum {
    STREAM_CAPTURE = 0,
    STREAM_VIDEOPORT = 1,
    STREAM_VBI = 2,
    STREAM_VPVBI = 3,
    STREAM_ANALOGVIDEOINPUT = 4,
    STREAM_COUNT = 5,
};

// Commands for a capture stream's thread.
typedef enum {
    THREAD_IDLE = 0,
    THREAD_STARTING = 1,
    THREAD_TERMINATE = 2,
    THREAD_RUN = 3,
    THREAD_PAUSE = 4,
    THREAD_STOP = 5,
} STREAM_THREAD_COMMAND;

// The per-request area of every request: DirectDraw's completion event and
// capture information for a read, and the link of whichever queue holds it.
typedef struct _SRB_EXTENSION {
    KEVENT CaptureEvent;
    DDCAPBUFFINFO BuffInfo;
    LIST_ENTRY ListEntry;
    PHW_STREAM_REQUEST_BLOCK pSrb;
} SRB_EXTENSION, *PSRB_EXTENSION;

// The per-request area registered with the host.
#define SRB_EXTENSION_SIZE (sizeof(SRB_EXTENSION) > 64 ? sizeof(SRB_EXTENSION) : 64)
VEX_STATIC_ASSERT(sizeof(void *) != 4 || SRB_EXTENSION_SIZE == 64,
                  "the per-request area is 64 bytes");

typedef struct _STREAM_EXTENSION {
    struct _HW_DEVICE_EXTENSION *pHwDevExt;
    PHW_STREAM_OBJECT pStreamObject;
    PVOID pFormatInfo;  // owned copy of the stream's info header
    union {
        KS_FRAME_INFO VideoFrameInfo;
        KS_VBI_FRAME_INFO VbiFrameInfo;
    } FrameInfo;
    KSSTATE State;
    HANDLE hMasterClock;
    ULONG nEventsEnabled;
    HANDLE hCapture;
    HANDLE hThread;
    LIST_ENTRY IncomingDataSrbQueue;
    LIST_ENTRY DirectDrawSrbQueue;
    LIST_ENTRY ReturnedSrbQueue;
    LIST_ENTRY CtrlSrbQueue;
    BOOL bCtrlSrbProcessing;
    KSPIN_LOCK StreamSpinLock;
    ULONG dwCaptureEveryNFields;
    BOOL bEventsRegistered;
    KEVENT ThreadAckEvent;
    STREAM_THREAD_COMMAND ThreadCommand;
    KEVENT ThreadCommandEvent;
    KEVENT ThreadWorkEvent;
    // The capture thread's object, referenced from its creation until the
    // close has seen it end.
    PVOID ThreadObject;
    // The display events DirectDraw has registered for the stream, by
    // their DDEVENT_ bits.
    ULONG RegisteredEvents;
    // Reads taken from IncomingDataSrbQueue and not yet completed.
    LONG ReadsBeingGivenBack;
    // The stream has run since its last take-back: DirectDraw may hold its
    // buffers, or the thread be completing one. Written by the state
    // changes and the close.
    BOOL bTakeBackDue;
} STREAM_EXTENSION, *PSTREAM_EXTENSION;

// The state, read without a lock by the data path, the thread and the
// time-out handler.
inline KSSTATE GetStreamState(PSTREAM_EXTENSION pStrmExt)
{
    return (KSSTATE)ReadLongNoFence((LONG *)&pStrmExt->State);
}

inline void SetStreamState(PSTREAM_EXTENSION pStrmExt, KSSTATE state)
{
    WriteLongNoFence((LONG *)&pStrmExt->State, (LONG)state);
}

// Completes every read request still waiting to be handed to DirectDraw,
// empty and with success.
void EmptyIncomingDataSrbQueue(PSTREAM_EXTENSION pStrmExt);
// The same for the capture thread at a stop or its end: it returns only once
// every read is back with the host, those that a time-out is completing at
// the same moment included, so that the stop or close that follows leaves
// no read waiting. Below DISPATCH_LEVEL.
void GiveEveryQueuedReadBack(PSTREAM_EXTENSION pStrmExt);

#endif
