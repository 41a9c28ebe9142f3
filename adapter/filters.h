// The two filters the adapter registers, with their pins and mediums.
#ifndef VEXCAP_ADAPTER_FILTERS_H
#define VEXCAP_ADAPTER_FILTERS_H

#include "platform/ks.h"
#include "platform/static_guid.h"

#define CROSSBAR_PIN_COUNT 3
#define CAPTURE_PIN_COUNT 5

// Ties the crossbar's output to the capture filter's analog video input.
#define STATIC_MEDIUM_VEXCAP_ANALOGVIDEO \
    0x28467300L, 0x40F0, 0x11D2, 0x91, 0xD2, 0xB3, 0xF4, 0x99, 0x82, 0x1E, 0x38
#define STATIC_MEDIUM_NONE 0x00000000L, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 0

extern const KSPIN_MEDIUM CrossbarMediums[CROSSBAR_PIN_COUNT];
extern const BOOL CrossbarPinDirection[CROSSBAR_PIN_COUNT];
extern const KSPIN_MEDIUM CaptureMediums[CAPTURE_PIN_COUNT];
extern const BOOL CapturePinDirection[CAPTURE_PIN_COUNT];

#endif
