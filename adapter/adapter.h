// The adapter's host callbacks and the handlers of its requests.
#ifndef VEXCAP_ADAPTER_ADAPTER_H
#define VEXCAP_ADAPTER_ADAPTER_H

#include "platform/stream_class.h"

// AdapterReceivePacket runs initialization directly and feeds later requests through a
// one-at-a-time loop that calls the other handlers; cancelling only writes STATUS_CANCELLED, and
// the request's own path completes it.
void STREAMAPI AdapterReceivePacket(PHW_STREAM_REQUEST_BLOCK pSrb);
void STREAMAPI AdapterCancelPacket(PHW_STREAM_REQUEST_BLOCK pSrb);
void STREAMAPI AdapterTimeoutPacket(PHW_STREAM_REQUEST_BLOCK pSrb);

void HwInitialize(PHW_STREAM_REQUEST_BLOCK pSrb);
void HwUnInitialize(PHW_STREAM_REQUEST_BLOCK pSrb);
void AdapterCompleteInitialization(PHW_STREAM_REQUEST_BLOCK pSrb);
void AdapterPowerState(PHW_STREAM_REQUEST_BLOCK pSrb);

#endif
