// The capture filter's five streams: the catalogue returned to the host,
// the templates the open copies into the host's stream object, and the
// format negotiation.
#ifndef VEXCAP_ADAPTER_STREAM_CATALOGUE_H
#define VEXCAP_ADAPTER_STREAM_CATALOGUE_H

#include "platform/stream_class.h"

// One stream's catalogue entry and the template of its stream object.
typedef struct _ALL_STREAM_INFO {
    HW_STREAM_INFORMATION hwStreamInfo;
    HW_STREAM_OBJECT hwStreamObject;
} ALL_STREAM_INFO, *PALL_STREAM_INFO;

extern const ALL_STREAM_INFO Streams[];
extern const ULONG NumStreams;

void AdapterStreamInfo(PHW_STREAM_REQUEST_BLOCK pSrb);
BOOL AdapterFormatFromRange(PHW_STREAM_REQUEST_BLOCK pSrb);
BOOL AdapterVerifyFormat(PKSDATAFORMAT pKSDataFormat, int StreamNumber);
BOOL AdapterCompareGUIDsAndFormatSize(PKSDATARANGE DataRange1, PKSDATARANGE DataRange2,
                                      BOOL fCompareFormatSize);

// Stream open and close (adapter requests).
void AdapterOpenStream(PHW_STREAM_REQUEST_BLOCK pSrb);
void AdapterCloseStream(PHW_STREAM_REQUEST_BLOCK pSrb);

#endif
