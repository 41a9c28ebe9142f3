// The property sets of the filter as a whole: crossbar, video processing
// amplifier and analog video decoder. The host checks each request against
// AdapterPropertyTable (set, id, sizes) before the handlers see it, and
// answers range and default queries from the values records itself.
#ifndef VEXCAP_ADAPTER_ADAPTER_PROPERTIES_H
#define VEXCAP_ADAPTER_ADAPTER_PROPERTIES_H

#include "platform/ks.h"
#include "platform/stream_class.h"

#define NUMBER_OF_ADAPTER_PROPERTY_SETS 3

extern const KSPROPERTY_SET AdapterPropertyTable[NUMBER_OF_ADAPTER_PROPERTY_SETS];

// SRB_GET_DEVICE_PROPERTY and SRB_SET_DEVICE_PROPERTY: hand the request to
// the handler of its set; a request of another set is left as it came.
void AdapterGetProperty(PHW_STREAM_REQUEST_BLOCK pSrb);
void AdapterSetProperty(PHW_STREAM_REQUEST_BLOCK pSrb);

void AdapterGetCrossbarProperty(PHW_STREAM_REQUEST_BLOCK pSrb);
void AdapterSetCrossbarProperty(PHW_STREAM_REQUEST_BLOCK pSrb);
void AdapterGetVideoProcAmpProperty(PHW_STREAM_REQUEST_BLOCK pSrb);
void AdapterSetVideoProcAmpProperty(PHW_STREAM_REQUEST_BLOCK pSrb);
void AdapterGetAnalogVideoDecoderProperty(PHW_STREAM_REQUEST_BLOCK pSrb);
void AdapterSetAnalogVideoDecoderProperty(PHW_STREAM_REQUEST_BLOCK pSrb);

#endif
