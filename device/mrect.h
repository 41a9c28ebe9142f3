#ifndef VEXCAP_DEVICE_MRECT_H
#define VEXCAP_DEVICE_MRECT_H

#include "platform/types.h"

// A capture window; the driver always builds it with left and top 0.
struct MRect {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

#endif
