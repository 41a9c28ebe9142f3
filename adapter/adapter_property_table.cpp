// The adapter's property sets as the host sees them: the items with their
// least property and data sizes, and the values records of the picture
// controls from which the host answers range and default queries.
#include "adapter/adapter_properties.h"

#include "platform/ksmedia.h"

// Constant tables tell the host which property requests the adapter accepts. They build on each
// other from the bottom up: a macro makes a values record for each picture control, the item
// tables point to those records, and AdapterPropertyTable at the end points to the item tables.
// The least sizes given here are what let most handlers cast a request's buffers to records
// without checking lengths, so an item and its handler must change together. COUNT_OF works on
// true arrays only; given a pointer it would yield a wrong count.
#define COUNT_OF(array) (sizeof(array) / sizeof((array)[0]))

namespace {

// Picture controls take 0 to 255 in steps of 256 (the whole range is one
// step) and start at 128.
const ULONG kProcAmpSteppingDelta = 256;
// Both bounds belong to the range, which makes 256 values, and the default of 128 is the first
// value of the upper half. The macro below uses these constants for all four controls, so a change
// here moves them together.
const LONG kProcAmpMinimum = 0;
const LONG kProcAmpMaximum = 255;
const LONG kProcAmpDefault = 128;

}  // namespace

// The range, the default, the two member lists and the values record of one
// picture control: NameRangeAndStep, NameDefault, NameMembersList and
// NameValues.
#define DEFINE_PROCAMP_VALUES(Name)                                                               \
    const KSPROPERTY_STEPPING_LONG Name##RangeAndStep[] = {                                       \
        {kProcAmpSteppingDelta, 0, {{kProcAmpMinimum, kProcAmpMaximum}}}};                        \
    const LONG Name##Default = kProcAmpDefault;                                                   \
    const KSPROPERTY_MEMBERSLIST Name##MembersList[] = {                                          \
        {{KSPROPERTY_MEMBER_RANGES, sizeof(Name##RangeAndStep), COUNT_OF(Name##RangeAndStep), 0}, \
         Name##RangeAndStep},                                                                     \
        {{KSPROPERTY_MEMBER_VALUES, sizeof(Name##Default), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT},    \
         &Name##Default},                                                                         \
    };                                                                                            \
    const KSPROPERTY_VALUES Name##Values = {                                                      \
        {{{{STATICGUIDOF(KSPROPTYPESETID_General)}, VT_I4, 0}}},                                  \
        COUNT_OF(Name##MembersList),                                                              \
        Name##MembersList,                                                                        \
    };

namespace {

// Each line expands to four constants that refer to one another by address: BrightnessValues
// points to BrightnessMembersList, whose two entries point to the range and the default. The
// expansions must precede the item table, which takes the address of each values record.
DEFINE_PROCAMP_VALUES(Brightness)
DEFINE_PROCAMP_VALUES(Contrast)
DEFINE_PROCAMP_VALUES(Hue)
DEFINE_PROCAMP_VALUES(Saturation)

// Bytes of a picture value when a client saves the set.
const ULONG kProcAmpSerializedSize = sizeof(ULONG);

// The controls can be both read and set, and the full record is demanded as request and as data,
// because the getter writes Value, Flags and Capabilities into it.
DEFINE_KSPROPERTY_TABLE(VideoProcAmpProperties){
    // The first TRUE allows reading and the second allows setting; they stand where handler
    // pointers could go, since the requests arrive through the adapter's dispatch instead. The two
    // sizes between them are the least property and data sizes.
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEOPROCAMP_CONTRAST, TRUE,
                           sizeof(KSPROPERTY_VIDEOPROCAMP_S), sizeof(KSPROPERTY_VIDEOPROCAMP_S),
                           TRUE, &ContrastValues, 0, NULL, NULL, kProcAmpSerializedSize),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, TRUE,
                           sizeof(KSPROPERTY_VIDEOPROCAMP_S), sizeof(KSPROPERTY_VIDEOPROCAMP_S),
                           TRUE, &BrightnessValues, 0, NULL, NULL, kProcAmpSerializedSize),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEOPROCAMP_HUE, TRUE, sizeof(KSPROPERTY_VIDEOPROCAMP_S),
                           sizeof(KSPROPERTY_VIDEOPROCAMP_S), TRUE, &HueValues, 0, NULL, NULL,
                           kProcAmpSerializedSize),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEOPROCAMP_SATURATION, TRUE,
                           sizeof(KSPROPERTY_VIDEOPROCAMP_S), sizeof(KSPROPERTY_VIDEOPROCAMP_S),
                           TRUE, &SaturationValues, 0, NULL, NULL, kProcAmpSerializedSize),
};

// Only the route can be set, matching AdapterSetCrossbarProperty, which refuses any other id.
// These items have no values record, and their serialized size of 0 leaves them out when a client
// saves the set.
DEFINE_KSPROPERTY_TABLE(CrossbarProperties){
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CROSSBAR_CAPS, TRUE, sizeof(KSPROPERTY_CROSSBAR_CAPS_S),
                           sizeof(KSPROPERTY_CROSSBAR_CAPS_S), FALSE, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CROSSBAR_CAN_ROUTE, TRUE, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S),
                           sizeof(KSPROPERTY_CROSSBAR_ROUTE_S), FALSE, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CROSSBAR_ROUTE, TRUE, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S),
                           sizeof(KSPROPERTY_CROSSBAR_ROUTE_S), TRUE, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CROSSBAR_PININFO, TRUE, sizeof(KSPROPERTY_CROSSBAR_PININFO_S),
                           sizeof(KSPROPERTY_CROSSBAR_PININFO_S), FALSE, NULL, 0, NULL, NULL, 0),
};

// The standard and the output switch are the two settable items, the same two that
// AdapterSetAnalogVideoDecoderProperty has cases for. Capabilities and status can only be read.
DEFINE_KSPROPERTY_TABLE(VideoDecoderProperties){
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEODECODER_CAPS, TRUE,
                           sizeof(KSPROPERTY_VIDEODECODER_CAPS_S),
                           sizeof(KSPROPERTY_VIDEODECODER_CAPS_S), FALSE, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEODECODER_STANDARD, TRUE,
                           sizeof(KSPROPERTY_VIDEODECODER_S), sizeof(KSPROPERTY_VIDEODECODER_S),
                           TRUE, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEODECODER_STATUS, TRUE,
                           sizeof(KSPROPERTY_VIDEODECODER_STATUS_S),
                           sizeof(KSPROPERTY_VIDEODECODER_STATUS_S), FALSE, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE, TRUE,
                           sizeof(KSPROPERTY_VIDEODECODER_S), sizeof(KSPROPERTY_VIDEODECODER_S),
                           TRUE, NULL, 0, NULL, NULL, 0),
};

}  // namespace

#undef DEFINE_PROCAMP_VALUES

// Must keep as many entries as NUMBER_OF_ADAPTER_PROPERTY_SETS, the array bound in the header's
// declaration. The item counts come from COUNT_OF, so adding an item to a set needs no change
// here.
DEFINE_KSPROPERTY_SET_TABLE(AdapterPropertyTable){
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_VIDEOPROCAMP, COUNT_OF(VideoProcAmpProperties),
                          VideoProcAmpProperties, 0, NULL),
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_CROSSBAR, COUNT_OF(CrossbarProperties),
                          CrossbarProperties, 0, NULL),
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_VIDEODECODER, COUNT_OF(VideoDecoderProperties),
                          VideoDecoderProperties, 0, NULL),
};
