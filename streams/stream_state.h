// The state requests of every stream, dispatched by its control path.
#ifndef VEXCAP_STREAMS_STREAM_STATE_H
#define VEXCAP_STREAMS_STREAM_STATE_H

#include "platform/stream_class.h"

void VideoGetState(PHW_STREAM_REQUEST_BLOCK pSrb);
void VideoSetState(PHW_STREAM_REQUEST_BLOCK pSrb);
void VideoIndicateMasterClock(PHW_STREAM_REQUEST_BLOCK pSrb);

#endif
