#include "adapter/crossbar.h"

#include "adapter/filters.h"
#include "platform/ksmedia.h"

namespace {

// Where each pin's medium sits in the crossbar filter's registration.
const ULONG kOutputMediumIndex = 2;

}  // namespace

// The output feeds the decoder and starts on input 0. The inputs stay
// without a connector (type 0, which no route accepts) until the registry
// names one.
CrossBar::CrossBar()
{
    OutputPins[0].PinType = KS_PhysConn_Video_VideoDecoder;
    OutputPins[0].RelatedPinIndex = 1;
    OutputPins[0].RoutedInput = 0;
    OutputPins[0].Medium = CrossbarMediums[kOutputMediumIndex];

    RtlZeroMemory(InputPins, sizeof(InputPins));
    for (ULONG i = 0; i < CROSSBAR_INPUT_COUNT; i++)
        InputPins[i].RelatedPinIndex = -1;
}

int CrossBar::TestRoute(int input, int output)
{
    if (input < 0 || input >= CROSSBAR_INPUT_COUNT || output < 0 || output >= CROSSBAR_OUTPUT_COUNT)
        return 0;
    ULONG inputType = InputPins[input].PinType;
    BOOL isVideoConnector = inputType == KS_PhysConn_Video_Tuner ||
                            inputType == KS_PhysConn_Video_Composite ||
                            inputType == KS_PhysConn_Video_SVideo;
    return isVideoConnector && OutputPins[output].PinType == KS_PhysConn_Video_VideoDecoder ? 1 : 0;
}

CrossbarPinInfo *CrossBar::GetPin(ULONG direction, ULONG index)
{
    if (direction == KSPIN_DATAFLOW_IN)
        return index < CROSSBAR_INPUT_COUNT ? &InputPins[index] : NULL;
    return index < CROSSBAR_OUTPUT_COUNT ? &OutputPins[index] : NULL;
}
