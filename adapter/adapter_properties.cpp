// The adapter's property handlers: the crossbar routes an input to the
// decoder, the picture controls and the decoder's standard, status and
// output go to the Decoder, and the Device records the values it set.
#include "adapter/adapter_properties.h"

#include "adapter/crossbar.h"
#include "adapter/device_extension.h"
#include "decoder/decoder.h"
#include "device/device.h"
#include "platform/ksmedia.h"

namespace {

// The decoder reports the one standard it is set up for.
const ULONG kSupportedStandard = KS_AnalogVideo_NTSC_M;
// Each flag promises something the handlers back up: the output can be switched through
// KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE, and lock is reported in SignalLocked of the status
// record. Dropping either handler means dropping its flag.
const ULONG kDecoderCapabilities =
    KS_VIDEODECODER_FLAGS_CAN_DISABLE_OUTPUT | KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED;
const ULONG kDecoderSettlingTime = 2;
const ULONG kDecoderHSyncPerVSync = 6;
// The status query answers with one of these two, chosen by Is525LinesVideo.
const ULONG kLines525 = 525;
const ULONG kLines625 = 625;

// The route answer for an output the crossbar does not have.
const ULONG kNoInput = 0xFFFFFFFF;

// Null until bring-up creates the Device, and null again after a failed bring-up or
// HwUnInitialize. The set handlers use the result unchecked, so they rely on HasBoardDevice having
// passed first.
Device *BoardDeviceOf(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    return ((PHW_DEVICE_EXTENSION)pSrb->HwDeviceExtension)->BoardDevice;
}

// The descriptor holds two buffers: Property is the client's request with its set, id and any
// indices, and PropertyInfo is the data buffer that carries a value in or the reply out.
PSTREAM_PROPERTY_DESCRIPTOR DescriptorOf(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    return pSrb->CommandData.PropertyInfo;
}

// Sets are told apart by the GUID's 16 bytes, so a copy of the GUID at another address still
// matches.
BOOL IsSet(PSTREAM_PROPERTY_DESCRIPTOR pSPD, const GUID &set)
{
    return RtlEqualMemory(&pSPD->Property->Set, &set, sizeof(GUID));
}

// Inputs 0 and 1 reach output 0 only.
BOOL IsCrossbarRoute(ULONG input, ULONG output)
{
    // Both indices are unsigned here, so a client's 0xFFFFFFFF fails the test instead of turning
    // into -1. With two inputs and one output, (1, 0) passes while (2, 0) and (0, 1) fail. Callers
    // test this before they index a pin array.
    return input < CROSSBAR_INPUT_COUNT && output < CROSSBAR_OUTPUT_COUNT;
}

// Property requests need the board; an adapter whose bring-up failed has
// none.
BOOL HasBoardDevice(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    if (BoardDeviceOf(pSrb) != NULL)
        return TRUE;
    // Replaces the STATUS_SUCCESS that the dispatch loop writes before it calls a handler, so the
    // caller has only to return.
    WriteLongNoFence(&pSrb->Status, STATUS_NO_SUCH_DEVICE);
    return FALSE;
}

}  // namespace

// Status is already STATUS_SUCCESS on entry, so the handlers write it only to report a failure.
// The board check comes first because each set handler dereferences the Device at once.
void AdapterGetProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    if (!HasBoardDevice(pSrb))
        return;
    PSTREAM_PROPERTY_DESCRIPTOR pSPD = DescriptorOf(pSrb);
    if (IsSet(pSPD, PROPSETID_VIDCAP_CROSSBAR))
        AdapterGetCrossbarProperty(pSrb);
    else if (IsSet(pSPD, PROPSETID_VIDCAP_VIDEOPROCAMP))
        AdapterGetVideoProcAmpProperty(pSrb);
    else if (IsSet(pSPD, PROPSETID_VIDCAP_VIDEODECODER))
        AdapterGetAnalogVideoDecoderProperty(pSrb);
}

// Mirrors AdapterGetProperty, with the same board check and order of sets. A set added to
// AdapterPropertyTable needs a branch in both functions to reach a handler.
void AdapterSetProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    if (!HasBoardDevice(pSrb))
        return;
    PSTREAM_PROPERTY_DESCRIPTOR pSPD = DescriptorOf(pSrb);
    if (IsSet(pSPD, PROPSETID_VIDCAP_CROSSBAR))
        AdapterSetCrossbarProperty(pSrb);
    else if (IsSet(pSPD, PROPSETID_VIDCAP_VIDEOPROCAMP))
        AdapterSetVideoProcAmpProperty(pSrb);
    else if (IsSet(pSPD, PROPSETID_VIDCAP_VIDEODECODER))
        AdapterSetAnalogVideoDecoderProperty(pSrb);
}

// A query whose output buffer cannot hold its record is left unanswered.
void AdapterGetCrossbarProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    // Needs no null check: bring-up frees the whole Device when its decoder, scaler or crossbar is
    // missing, so a Device that exists has all three.
    CrossBar *crossbar = BoardDeviceOf(pSrb)->GetCrossBar();
    PSTREAM_PROPERTY_DESCRIPTOR pSPD = DescriptorOf(pSrb);
    ULONG outputSize = pSPD->PropertyOutputSize;

    switch (pSPD->Property->Id) {
        case KSPROPERTY_CROSSBAR_CAPS: {
            if (outputSize < sizeof(KSPROPERTY_CROSSBAR_CAPS_S))
                break;
            PKSPROPERTY_CROSSBAR_CAPS_S caps = (PKSPROPERTY_CROSSBAR_CAPS_S)pSPD->PropertyInfo;
            // The reply record begins with the same header as the request, so the request is
            // copied over first and the answers are then written on top. The table's least
            // property size for this item covers the whole record being read.
            RtlCopyMemory(caps, pSPD->Property, sizeof(*caps));
            caps->NumberOfInputs = CROSSBAR_INPUT_COUNT;
            caps->NumberOfOutputs = CROSSBAR_OUTPUT_COUNT;
            pSrb->ActualBytesTransferred = sizeof(*caps);
            break;
        }
        case KSPROPERTY_CROSSBAR_PININFO: {
            if (outputSize < sizeof(KSPROPERTY_CROSSBAR_PININFO_S))
                break;
            // Direction and index are questions from the client, so they are read from the request
            // and not from the reply buffer, which is filled only once the pin is known.
            PKSPROPERTY_CROSSBAR_PININFO_S request = (PKSPROPERTY_CROSSBAR_PININFO_S)pSPD->Property;
            // The client's direction may hold any 32-bit value, not only
            // one the enumeration names.
            ULONG direction;
            RtlCopyMemory(&direction, &request->Direction, sizeof(direction));
            // Index 1 finds the second input when the direction is KSPIN_DATAFLOW_IN, but gives
            // null for any other direction, since there is a single output.
            CrossbarPinInfo *pin = crossbar->GetPin(direction, request->Index);
            if (pin == NULL) {
                // No such pin: nothing to describe.
                WriteLongNoFence(&pSrb->Status, STATUS_INVALID_PARAMETER);
                pSrb->ActualBytesTransferred = 0;
                break;
            }
            PKSPROPERTY_CROSSBAR_PININFO_S info =
                (PKSPROPERTY_CROSSBAR_PININFO_S)pSPD->PropertyInfo;
            RtlCopyMemory(info, request, sizeof(*info));
            info->PinType = pin->PinType;
            // The field is unsigned, so the -1 that the CrossBar constructor gives its inputs goes
            // out as 0xFFFFFFFF.
            info->RelatedPinIndex = (ULONG)pin->RelatedPinIndex;
            info->Medium = pin->Medium;
            pSrb->ActualBytesTransferred = sizeof(*info);
            break;
        }
        case KSPROPERTY_CROSSBAR_CAN_ROUTE: {
            if (outputSize < sizeof(KSPROPERTY_CROSSBAR_ROUTE_S))
                break;
            PKSPROPERTY_CROSSBAR_ROUTE_S route = (PKSPROPERTY_CROSSBAR_ROUTE_S)pSPD->PropertyInfo;
            RtlCopyMemory(route, pSPD->Property, sizeof(*route));
            // The range test must come before TestRoute, which takes signed ints. An input beyond
            // the last one answers 0, and so does a valid input whose connector type is still 0.
            route->CanRoute = IsCrossbarRoute(route->IndexInputPin, route->IndexOutputPin)
                                  ? crossbar->TestRoute(route->IndexInputPin, route->IndexOutputPin)
                                  : 0;
            pSrb->ActualBytesTransferred = sizeof(*route);
            break;
        }
        case KSPROPERTY_CROSSBAR_ROUTE: {
            if (outputSize < sizeof(KSPROPERTY_CROSSBAR_ROUTE_S))
                break;
            PKSPROPERTY_CROSSBAR_ROUTE_S route = (PKSPROPERTY_CROSSBAR_ROUTE_S)pSPD->PropertyInfo;
            RtlCopyMemory(route, pSPD->Property, sizeof(*route));
            // The output index comes from the client, but only output 0 exists. Before any route
            // is set the answer for it is input 0, the constructor's choice; asking about output 1
            // gives 0xFFFFFFFF.
            route->IndexInputPin =
                route->IndexOutputPin == 0 ? (ULONG)crossbar->OutputPins[0].RoutedInput : kNoInput;
            pSrb->ActualBytesTransferred = sizeof(*route);
            break;
        }
        default:
            WriteLongNoFence(&pSrb->Status, STATUS_NOT_IMPLEMENTED);
            pSrb->ActualBytesTransferred = 0;
            break;
    }
}

// A refused route still succeeds; the client learns it from CanRoute 0.
void AdapterSetCrossbarProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    Device *device = BoardDeviceOf(pSrb);
    CrossBar *crossbar = device->GetCrossBar();
    PSTREAM_PROPERTY_DESCRIPTOR pSPD = DescriptorOf(pSrb);

    if (pSPD->Property->Id != KSPROPERTY_CROSSBAR_ROUTE) {
        WriteLongNoFence(&pSrb->Status, STATUS_NOT_IMPLEMENTED);
        pSrb->ActualBytesTransferred = 0;
        return;
    }

    PKSPROPERTY_CROSSBAR_ROUTE_S route = (PKSPROPERTY_CROSSBAR_ROUTE_S)pSPD->PropertyInfo;
    // The indices are taken from the request: this copy overwrites whatever the client placed in
    // the data buffer. The same buffer then carries CanRoute back.
    RtlCopyMemory(route, pSPD->Property, sizeof(*route));
    ULONG input = route->IndexInputPin;
    ULONG output = route->IndexOutputPin;
    // The range test also guards the InputPins and OutputPins indexing below, so it has to stay
    // ahead of both the route test and the branch.
    if (IsCrossbarRoute(input, output) && crossbar->TestRoute(input, output)) {
        route->CanRoute = 1;
        ULONG pinType = crossbar->InputPins[input].PinType;
        device->SetSavedVideoInput((LONG)input);
        device->GetDecoder()->SetVideoInput((int)input, pinType);
        // This is the value a later KSPROPERTY_CROSSBAR_ROUTE query reports. It is written only
        // for an accepted route, so a refused one leaves the previous input in the answer.
        // Requests run one at a time, so no query sees the decoder and this field half updated.
        crossbar->OutputPins[output].RoutedInput = (LONG)input;
    } else {
        route->CanRoute = 0;
    }
    pSrb->ActualBytesTransferred = sizeof(*route);
}

void AdapterGetVideoProcAmpProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    // Values are asked of the decoder and not of the Device's saved copies. The setter saves a
    // value even when the decoder refuses it, so the two can differ.
    Decoder *decoder = BoardDeviceOf(pSrb)->GetDecoder();
    PSTREAM_PROPERTY_DESCRIPTOR pSPD = DescriptorOf(pSrb);
    // No size check is needed for the four controls below, because the property table demands a
    // full record for each. For another id the pointer is formed but never followed.
    PKSPROPERTY_VIDEOPROCAMP_S value = (PKSPROPERTY_VIDEOPROCAMP_S)pSPD->PropertyInfo;

    switch (pSPD->Property->Id) {
        case KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS:
            value->Value = decoder->GetBrightness();
            break;
        case KSPROPERTY_VIDEOPROCAMP_CONTRAST:
            value->Value = decoder->GetContrast();
            break;
        case KSPROPERTY_VIDEOPROCAMP_HUE:
            value->Value = decoder->GetHue();
            break;
        case KSPROPERTY_VIDEOPROCAMP_SATURATION:
            value->Value = decoder->GetSaturation();
            break;
        default:
            WriteLongNoFence(&pSrb->Status, STATUS_NOT_IMPLEMENTED);
            pSrb->ActualBytesTransferred = 0;
            return;
    }
    // Manual is the only mode offered, both as the current state and as the capability. The setter
    // accordingly reads Value alone and ignores the flags a client sends.
    value->Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    value->Capabilities = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    pSrb->ActualBytesTransferred = sizeof(*value);
}

// The Device keeps the value even when the decoder refuses it. The value
// is read only for a control the board has: the buffer of another id may
// hold less than a record.
void AdapterSetVideoProcAmpProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    Device *device = BoardDeviceOf(pSrb);
    Decoder *decoder = device->GetDecoder();
    PSTREAM_PROPERTY_DESCRIPTOR pSPD = DescriptorOf(pSrb);
    const ULONG id = pSPD->Property->Id;
    if (id != KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS && id != KSPROPERTY_VIDEOPROCAMP_CONTRAST &&
        id != KSPROPERTY_VIDEOPROCAMP_HUE && id != KSPROPERTY_VIDEOPROCAMP_SATURATION) {
        WriteLongNoFence(&pSrb->Status, STATUS_NOT_IMPLEMENTED);
        return;
    }
    LONG value = ((PKSPROPERTY_VIDEOPROCAMP_S)pSPD->PropertyInfo)->Value;

    // The test above lets four ids through, which is why default can stand for saturation. A new
    // control needs both an entry in that test and a case here; with the test alone, its value
    // would be stored and applied as saturation.
    switch (id) {
        case KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS:
            device->SetSavedBrightness(value);
            decoder->SetBrightness(value);
            break;
        case KSPROPERTY_VIDEOPROCAMP_CONTRAST:
            device->SetSavedContrast(value);
            decoder->SetContrast(value);
            break;
        case KSPROPERTY_VIDEOPROCAMP_HUE:
            device->SetSavedHue(value);
            decoder->SetHue(value);
            break;
        default:  // KSPROPERTY_VIDEOPROCAMP_SATURATION
            device->SetSavedSaturation(value);
            decoder->SetSaturation(value);
            break;
    }
}

void AdapterGetAnalogVideoDecoderProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    Decoder *decoder = BoardDeviceOf(pSrb)->GetDecoder();
    PSTREAM_PROPERTY_DESCRIPTOR pSPD = DescriptorOf(pSrb);

    switch (pSPD->Property->Id) {
        case KSPROPERTY_VIDEODECODER_CAPS: {
            PKSPROPERTY_VIDEODECODER_CAPS_S caps =
                (PKSPROPERTY_VIDEODECODER_CAPS_S)pSPD->PropertyInfo;
            // The capabilities are constants, so this query is answered without asking the
            // decoder.
            caps->StandardsSupported = kSupportedStandard;
            caps->Capabilities = kDecoderCapabilities;
            caps->SettlingTime = kDecoderSettlingTime;
            caps->HSyncPerVSync = kDecoderHSyncPerVSync;
            pSrb->ActualBytesTransferred = sizeof(*caps);
            break;
        }
        case KSPROPERTY_VIDEODECODER_STANDARD: {
            PKSPROPERTY_VIDEODECODER_S standard = (PKSPROPERTY_VIDEODECODER_S)pSPD->PropertyInfo;
            // Answered from the constant, which is also the one value the setter accepts, so the
            // two stay in step.
            standard->Value = kSupportedStandard;
            pSrb->ActualBytesTransferred = sizeof(*standard);
            break;
        }
        case KSPROPERTY_VIDEODECODER_STATUS: {
            PKSPROPERTY_VIDEODECODER_STATUS_S status =
                (PKSPROPERTY_VIDEODECODER_STATUS_S)pSPD->PropertyInfo;
            // Unlike the standard, the line count follows what the decoder reports. A client can
            // therefore read 625 here while the standard item still says NTSC_M.
            status->NumberOfLines = decoder->Is525LinesVideo() ? kLines525 : kLines625;
            status->SignalLocked = decoder->IsDeviceInHLock();
            pSrb->ActualBytesTransferred = sizeof(*status);
            break;
        }
        case KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE: {
            PKSPROPERTY_VIDEODECODER_S output = (PKSPROPERTY_VIDEODECODER_S)pSPD->PropertyInfo;
            // Asked of the decoder each time and not remembered here, since bring-up switches the
            // output too, not just this property set.
            output->Value = decoder->IsOutputEnabled();
            pSrb->ActualBytesTransferred = sizeof(*output);
            break;
        }
        default:
            break;
    }
}

// The standard cannot change; setting the one the decoder runs changes
// nothing. The value is read only for the two items that take one.
void AdapterSetAnalogVideoDecoderProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    Decoder *decoder = BoardDeviceOf(pSrb)->GetDecoder();
    PSTREAM_PROPERTY_DESCRIPTOR pSPD = DescriptorOf(pSrb);
    PKSPROPERTY_VIDEODECODER_S record = (PKSPROPERTY_VIDEODECODER_S)pSPD->PropertyInfo;

    switch (pSPD->Property->Id) {
        case KSPROPERTY_VIDEODECODER_STANDARD:
            // A request for NTSC_M keeps the success status from the dispatch loop; any other
            // standard fails, and neither touches the decoder.
            if (record->Value != kSupportedStandard)
                WriteLongNoFence(&pSrb->Status, STATUS_UNSUCCESSFUL);
            break;
        case KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE:
            // Any nonzero value counts as on, so a client's 5 reaches the decoder as 1.
            decoder->SetOutputEnabled(record->Value != 0 ? 1 : 0);
            break;
        default:
            break;
    }
}
