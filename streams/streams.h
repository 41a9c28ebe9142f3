// The stream side of the driver: request entry points and state machine,
// stream properties, DirectDraw handles and events, and the capture thread.
#ifndef VEXCAP_STREAMS_STREAMS_H
#define VEXCAP_STREAMS_STREAMS_H

#include "streams/stream_extension.h"

// Requests of every stream; the open copies them into the stream object.
void STREAMAPI VideoReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK pSrb);
void STREAMAPI VideoReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK pSrb);

// Stream property requests and the property tables of the catalogue.
void VideoGetProperty(PHW_STREAM_REQUEST_BLOCK pSrb);
void VideoSetProperty(PHW_STREAM_REQUEST_BLOCK pSrb);
#define NUMBER_OF_VIDEO_STREAM_PROPERTY_SETS 2
#define NUMBER_OF_VIDEO_PORT_PROPERTY_SETS 1
extern const KSPROPERTY_SET VideoStreamProperties[NUMBER_OF_VIDEO_STREAM_PROPERTY_SETS];
extern const KSPROPERTY_SET VideoPortPropertyTable[NUMBER_OF_VIDEO_PORT_PROPERTY_SETS];
extern const KSPROPERTY_SET VideoPortVBIPropertyTable[NUMBER_OF_VIDEO_PORT_PROPERTY_SETS];

// DirectDraw kernel handles, capture devices and display events.
BOOL GetRing0DirectDrawHandle(PSTREAM_EXTENSION pStrmExt);
BOOL GetRing0VideoPortHandle(PSTREAM_EXTENSION pStrmExt);
BOOL GetCaptureHandle(PSTREAM_EXTENSION pStrmExt);
BOOL ReleaseCaptureHandle(PSTREAM_EXTENSION pStrmExt);
BOOL ReleaseRing0VideoPortHandle(PSTREAM_EXTENSION pStrmExt);
BOOL ReleaseRing0DirectDrawHandle(PSTREAM_EXTENSION pStrmExt);
BOOL RegisterForDirectDrawEvents(PSTREAM_EXTENSION pStrmExt);
BOOL UnregisterForDirectDrawEvents(PSTREAM_EXTENSION pStrmExt);
ULONG DDAPI DirectDrawEventCallback(DWORD dwEvent, PVOID pContext, DWORD dwParam1,
                                    DWORD dwParam2);
NTSTATUS STREAMAPI VPStreamEventProc(PHW_EVENT_DESCRIPTOR pEvent);
// Returns once no DirectDraw notification that may use a stream runs.
void WaitForDirectDrawCallbacks(struct _HW_DEVICE_EXTENSION *pHwDevExt);
void AttemptRenegotiation(PSTREAM_EXTENSION pStrmExt);
#define NUMBER_OF_VP_EVENT_SETS 1
extern const KSEVENT_SET VPEventSet[NUMBER_OF_VP_EVENT_SETS];
extern const KSEVENT_SET VPVBIEventSet[NUMBER_OF_VP_EVENT_SETS];

// The capture thread of streams 0 and 2 and the DirectDraw calls of the
// state changes.
VOID NTAPI StreamThread(PVOID Context);
void HandleStateTransition(PSTREAM_EXTENSION pStrmExt);
BOOL FlushBuffers(PSTREAM_EXTENSION pStrmExt);
BOOL ResetFieldNumber(PSTREAM_EXTENSION pStrmExt);

#endif
