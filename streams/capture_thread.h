// The capture thread of streams 0 and 2 and its command handshake: what the
// state changes, the close and the thread itself share.
#ifndef VEXCAP_STREAMS_CAPTURE_THREAD_H
#define VEXCAP_STREAMS_CAPTURE_THREAD_H

#include "streams/stream_extension.h"

// One field of the video port, in 100 ns units; every video standard is
// timed by it.
#define FIELD_PERIOD 166833

// How long a pause or stop waits for DirectDraw to give its buffers back
// after the flush: 5 seconds, relative, in 100 ns units.
#define TAKE_BACK_LIMIT (-50000000LL)

inline BOOL IsCaptureStream(PSTREAM_EXTENSION pStrmExt)
{
    ULONG number = pStrmExt->pStreamObject->StreamNumber;
    return number == STREAM_CAPTURE || number == STREAM_VBI;
}

// The command word, written by the state changes and the close and read by
// the thread without a lock; the events order the commands themselves.
inline STREAM_THREAD_COMMAND GetThreadCommand(PSTREAM_EXTENSION pStrmExt)
{
    return (STREAM_THREAD_COMMAND)ReadLongNoFence((LONG *)&pStrmExt->ThreadCommand);
}

inline void SetThreadCommand(PSTREAM_EXTENSION pStrmExt, STREAM_THREAD_COMMAND command)
{
    WriteLongNoFence((LONG *)&pStrmExt->ThreadCommand, (LONG)command);
}

// A pause or stop takes every buffer back from DirectDraw.
inline BOOL IsTakingBack(STREAM_THREAD_COMMAND command)
{
    return command == THREAD_PAUSE || command == THREAD_STOP;
}

// The thread has carried out `command`: it acknowledges unless a newer
// command has taken its place (after a pause or stop that timed out),
// which then gets the acknowledgement of its own.
inline void FinishThreadCommand(PSTREAM_EXTENSION pStrmExt, STREAM_THREAD_COMMAND command)
{
    if (InterlockedCompareExchange((LONG *)&pStrmExt->ThreadCommand, THREAD_IDLE, command) ==
        (LONG)command)
        KeSetEvent(&pStrmExt->ThreadAckEvent, IO_NO_INCREMENT, FALSE);
}

// Hands the thread a command and waits for its acknowledgement, at most
// `limit` (a relative time-out; NULL waits without limit). Pause and stop
// flush DirectDraw first. FALSE when the limit passed: the command stays
// with the thread, which finishes it once DirectDraw has given every buffer
// back.
BOOL SendThreadCommand(PSTREAM_EXTENSION pStrmExt, STREAM_THREAD_COMMAND command,
                       PLARGE_INTEGER limit);

// THREAD_PAUSE or THREAD_STOP with the flush, waiting at most
// TAKE_BACK_LIMIT; FALSE when DirectDraw kept a buffer beyond it.
BOOL TakeBuffersBack(PSTREAM_EXTENSION pStrmExt, STREAM_THREAD_COMMAND command);

// Under StreamSpinLock: a buffer is with DirectDraw. The head of
// DirectDrawSrbQueue is the request the thread waits on; it leaves the
// queue when its event has fired.
inline BOOL BuffersWithDirectDraw(PSTREAM_EXTENSION pStrmExt)
{
    return !IsListEmpty(&pStrmExt->DirectDrawSrbQueue);
}

// Starts the stream's thread, its handle in hThread; TRUE when it runs.
BOOL CreateStreamThread(PSTREAM_EXTENSION pStrmExt);

// The thread's side.
void AddBuffersToDirectDraw(PSTREAM_EXTENSION pStrmExt);
BOOL AddBuffer(PHW_STREAM_REQUEST_BLOCK pSrb);
void HandleBusmasterCompletion(PHW_STREAM_REQUEST_BLOCK pSrb);
void SetFrameInfo(PHW_STREAM_REQUEST_BLOCK pSrb);
void TimeStampSrb(PHW_STREAM_REQUEST_BLOCK pSrb);

#endif
