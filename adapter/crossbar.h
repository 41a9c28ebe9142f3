// The crossbar filter's model of input routing: one output into the decoder
// and the two video inputs whose connectors the board's installer names.
// Property indices follow this object: inputs 0 and 1, output 0.
#ifndef VEXCAP_ADAPTER_CROSSBAR_H
#define VEXCAP_ADAPTER_CROSSBAR_H

#include "platform/ks.h"
#include "device/pool.h"

#define CROSSBAR_INPUT_COUNT 2
#define CROSSBAR_OUTPUT_COUNT 1

// One crossbar pin.
struct CrossbarPinInfo {
    ULONG PinType;  // KS_PhysConn_Video_...
    LONG RelatedPinIndex;
    LONG RoutedInput;  // output pins: the input routed to it
    KSPIN_MEDIUM Medium;
};

// Adapter requests come one at a time, so the crossbar needs no lock.
class CrossBar {
public:
    DECLARE_POOL_OPERATORS()

    CrossBar();

    // 1 when the input is a video connector and the output feeds the
    // decoder, else 0.
    int TestRoute(int input, int output);

    // The pin of a direction (KSPIN_DATAFLOW_IN for the inputs, any other
    // value for the output) by its index; null beyond the pins there are.
    CrossbarPinInfo *GetPin(ULONG direction, ULONG index);

    CrossbarPinInfo OutputPins[CROSSBAR_OUTPUT_COUNT];
    CrossbarPinInfo InputPins[CROSSBAR_INPUT_COUNT];
};

#endif
