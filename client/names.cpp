/*
 * Turns numbers into printable text and, for standards and inputs, text back into numbers. Flag
 * words go through a loop that takes the named bits off the value and prints what is left in hex,
 * so an unknown bit still shows. Single codes go through a switch or a table scan and fall back to
 * hex, a fixed phrase or the GUID's digits. The standard and input tables serve both directions,
 * so a name printed from them can be typed back in. No state is kept between calls.
 */
#include "client/names.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "sim/host/properties.h"

namespace vexsim::tool {
namespace {

// The name is held as a pointer and not copied; the callers here pass string literals. A mask of
// several bits would match when just one of them is set.
struct Bit {
    ULONG mask;
    const char* name;
};

std::string Hex(ULONG value, int digits)
{
    // The width is a minimum filled with zeros, not a limit: Hex(0x12345, 4) gives 0x12345. A
    // 32-bit value needs at most 11 characters with the prefix and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// The names of the bits set, joined by '|'; bits without a name in hex.
std::string BitNames(ULONG value, std::initializer_list<Bit> bits)
{
    std::string names;
    // The order of the list, not the position of the bits, sets the order of the names.
    for (const Bit& bit : bits) {
        if ((value & bit.mask) == 0)
            continue;
        names += (names.empty() ? "" : "|") + std::string(bit.name);
        // Taking the bit off leaves only nameless bits for the hex part: 0x80000001 with bit 0
        // named "auto" gives "auto|0x80000000".
        value &= ~bit.mask;
    }
    if (value != 0)
        names += (names.empty() ? "" : "|") + Hex(value, 8);
    return names.empty() ? "none" : names;
}

// StandardNames prints these names and StandardByName accepts them, so a changed name changes the
// tool's output and its input together. The order here is the order in a joined list.
const struct {
    ULONG standard;
    const char* name;
} kStandards[] = {
    {KS_AnalogVideo_NTSC_M, "ntsc-m"},     {KS_AnalogVideo_NTSC_M_J, "ntsc-m-j"},
    {KS_AnalogVideo_NTSC_433, "ntsc-433"}, {KS_AnalogVideo_PAL_B, "pal-b"},
    {KS_AnalogVideo_PAL_D, "pal-d"},       {KS_AnalogVideo_PAL_G, "pal-g"},
    {KS_AnalogVideo_PAL_H, "pal-h"},       {KS_AnalogVideo_PAL_I, "pal-i"},
    {KS_AnalogVideo_PAL_M, "pal-m"},       {KS_AnalogVideo_PAL_N, "pal-n"},
    {KS_AnalogVideo_PAL_60, "pal-60"},     {KS_AnalogVideo_SECAM_B, "secam-b"},
    {KS_AnalogVideo_SECAM_D, "secam-d"},   {KS_AnalogVideo_SECAM_G, "secam-g"},
    {KS_AnalogVideo_SECAM_H, "secam-h"},   {KS_AnalogVideo_SECAM_K, "secam-k"},
    {KS_AnalogVideo_SECAM_K1, "secam-k1"}, {KS_AnalogVideo_SECAM_L, "secam-l"},
    {KS_AnalogVideo_SECAM_L1, "secam-l1"}, {KS_AnalogVideo_PAL_N_COMBO, "pal-n-combo"},
};

// GuidName scans from the top and the first equal GUID gives the name. The last entry makes the
// null GUID print as a plain word instead of a row of zeros.
const struct {
    const GUID* guid;
    const char* name;
} kGuids[] = {
    {&KSCATEGORY_VIDEO, "KSCATEGORY_VIDEO"},
    {&KSCATEGORY_CAPTURE, "KSCATEGORY_CAPTURE"},
    {&KSCATEGORY_CROSSBAR, "KSCATEGORY_CROSSBAR"},
    {&KSDATAFORMAT_TYPE_VIDEO, "KSDATAFORMAT_TYPE_VIDEO"},
    {&KSDATAFORMAT_TYPE_VBI, "KSDATAFORMAT_TYPE_VBI"},
    {&KSDATAFORMAT_TYPE_ANALOGVIDEO, "KSDATAFORMAT_TYPE_ANALOGVIDEO"},
    {&KSDATAFORMAT_SUBTYPE_NONE, "KSDATAFORMAT_SUBTYPE_NONE"},
    {&KSDATAFORMAT_SUBTYPE_YUY2, "KSDATAFORMAT_SUBTYPE_YUY2"},
    {&KSDATAFORMAT_SUBTYPE_RAW8, "KSDATAFORMAT_SUBTYPE_RAW8"},
    {&KSDATAFORMAT_SUBTYPE_VPVideo, "KSDATAFORMAT_SUBTYPE_VPVideo"},
    {&KSDATAFORMAT_SUBTYPE_VPVBI, "KSDATAFORMAT_SUBTYPE_VPVBI"},
    {&KSDATAFORMAT_SPECIFIER_NONE, "KSDATAFORMAT_SPECIFIER_NONE"},
    {&KSDATAFORMAT_SPECIFIER_VIDEOINFO, "KSDATAFORMAT_SPECIFIER_VIDEOINFO"},
    {&KSDATAFORMAT_SPECIFIER_VBI, "KSDATAFORMAT_SPECIFIER_VBI"},
    {&KSDATAFORMAT_SPECIFIER_ANALOGVIDEO, "KSDATAFORMAT_SPECIFIER_ANALOGVIDEO"},
    {&KSPROPSETID_Connection, "KSPROPSETID_Connection"},
    {&KSPROPSETID_VPConfig, "KSPROPSETID_VPConfig"},
    {&KSPROPSETID_VPVBIConfig, "KSPROPSETID_VPVBIConfig"},
    {&KSEVENTSETID_VPNotify, "KSEVENTSETID_VPNotify"},
    {&KSEVENTSETID_VPVBINotify, "KSEVENTSETID_VPVBINotify"},
    {&PROPSETID_VIDCAP_CROSSBAR, "PROPSETID_VIDCAP_CROSSBAR"},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, "PROPSETID_VIDCAP_VIDEOPROCAMP"},
    {&PROPSETID_VIDCAP_VIDEODECODER, "PROPSETID_VIDCAP_VIDEODECODER"},
    {&PROPSETID_VIDCAP_DROPPEDFRAMES, "PROPSETID_VIDCAP_DROPPEDFRAMES"},
    {&PINNAME_VIDEO_CAPTURE, "PINNAME_VIDEO_CAPTURE"},
    {&PINNAME_VIDEO_ANALOGVIDEOIN, "PINNAME_VIDEO_ANALOGVIDEOIN"},
    {&PINNAME_VIDEO_VBI, "PINNAME_VIDEO_VBI"},
    {&PINNAME_VIDEO_VIDEOPORT, "PINNAME_VIDEO_VIDEOPORT"},
    {&PINNAME_VIDEO_VIDEOPORT_VBI, "PINNAME_VIDEO_VIDEOPORT_VBI"},
    {&GUID_NULL, "none"},
};

// The index is the input's number. A higher kBoardInputs needs a name added here, because a
// missing one would be a null pointer that InputByName compares with a string.
const char* const kInputNames[kBoardInputs] = {"bars", "ramp"};

}  // namespace

std::string StatusName(NTSTATUS status)
{
    switch (status) {
// Each use makes a case that returns the code's own spelling, so the text can't drift from the
// constant. Two codes of equal value would not compile.
#define NAME(code) \
    case code:     \
        return #code;
        NAME(STATUS_SUCCESS)
        NAME(STATUS_TIMEOUT)
        NAME(STATUS_PENDING)
        NAME(STATUS_BUFFER_OVERFLOW)
        NAME(STATUS_NO_DATA_DETECTED)
        NAME(STATUS_UNSUCCESSFUL)
        NAME(STATUS_NOT_IMPLEMENTED)
        NAME(STATUS_INVALID_HANDLE)
        NAME(STATUS_INVALID_PARAMETER)
        NAME(STATUS_NO_SUCH_DEVICE)
        NAME(STATUS_INVALID_DEVICE_REQUEST)
        NAME(STATUS_MORE_PROCESSING_REQUIRED)
        NAME(STATUS_BUFFER_TOO_SMALL)
        NAME(STATUS_OBJECT_NAME_NOT_FOUND)
        NAME(STATUS_INSUFFICIENT_RESOURCES)
        NAME(STATUS_NOT_SUPPORTED)
        NAME(STATUS_CANCELLED)
        NAME(STATUS_NO_MATCH)
#undef NAME
    case host::kStatusNotFound:
        // Written out because the macro would print the constant's spelling,
        // host::kStatusNotFound, instead of the status name.
        return "STATUS_NOT_FOUND";
    default:
        // NTSTATUS is signed; the cast keeps the bits, so -1073741819 prints as 0xC0000005.
        return Hex(static_cast<ULONG>(status), 8);
    }
}

const char* StateName(KSSTATE state)
{
    switch (state) {
    case KSSTATE_STOP:
        return "STOP";
    case KSSTATE_ACQUIRE:
        return "ACQUIRE";
    case KSSTATE_PAUSE:
        return "PAUSE";
    case KSSTATE_RUN:
        return "RUN";
    default:
        // A value outside the four states still gives text, so the caller never has to handle
        // null.
        return "a state of no name";
    }
}

std::string OptionFlagNames(ULONG options)
{
    return BitNames(options, {{KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT, "key-frame"},
                              {KSSTREAM_HEADER_OPTIONSF_PREROLL, "preroll"},
                              {KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, "discontinuity"},
                              {KSSTREAM_HEADER_OPTIONSF_TYPECHANGED, "type-changed"},
                              {KSSTREAM_HEADER_OPTIONSF_TIMEVALID, "time-valid"},
                              {KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY, "time-discontinuity"},
                              {KSSTREAM_HEADER_OPTIONSF_FLUSHONPAUSE, "flush-on-pause"},
                              {KSSTREAM_HEADER_OPTIONSF_DURATIONVALID, "duration-valid"},
                              {KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM, "end-of-stream"},
                              {KSSTREAM_HEADER_OPTIONSF_LOOPEDDATA, "looped-data"}});
}

std::string ProcAmpFlagNames(ULONG flags)
{
    // The two bits are not treated as exclusive: a word with both set prints "auto|manual", and 0
    // prints "none".
    return BitNames(flags, {{KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO, "auto"},
                            {KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL, "manual"}});
}

std::string VbiFlagNames(ULONG flags)
{
    return BitNames(flags, {{KS_VBI_FLAG_FIELD1, "field1"},
                            {KS_VBI_FLAG_FIELD2, "field2"},
                            {KS_VBI_FLAG_TVTUNER_CHANGE, "tuner-changed"},
                            {KS_VBI_FLAG_VBIINFOHEADER_CHANGE, "vbi-info-changed"},
                            {KS_VBI_FLAG_MV_PRESENT, "mv-present"},
                            {KS_VBI_FLAG_MV_HARDWARE, "mv-hardware"},
                            {KS_VBI_FLAG_MV_DETECTED, "mv-detected"}});
}

std::string DecoderCapabilityNames(ULONG capabilities)
{
    return BitNames(capabilities,
                    {{KS_VIDEODECODER_FLAGS_CAN_DISABLE_OUTPUT, "can-disable-output"},
                     {KS_VIDEODECODER_FLAGS_CAN_USE_VCR_LOCKING, "can-use-vcr-locking"},
                     {KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED, "can-indicate-locked"}});
}

std::string StandardNames(ULONG standards)
{
    std::string names;
    // The same steps as in BitNames, walked over kStandards: 0x11 gives "ntsc-m|pal-b".
    for (const auto& item : kStandards) {
        if ((standards & item.standard) == 0)
            continue;
        names += (names.empty() ? "" : "|") + std::string(item.name);
        standards &= ~item.standard;
    }
    // Bits that no table entry claims are kept as one hex number at the end.
    if (standards != 0)
        names += (names.empty() ? "" : "|") + Hex(standards, 8);
    return names.empty() ? "none" : names;
}

std::optional<ULONG> StandardByName(const std::string& name)
{
    // The whole text must match one name, in lower case. A joined list such as "ntsc-m|pal-b"
    // finds nothing.
    for (const auto& item : kStandards)
        if (name == item.name)
            return item.standard;
    return std::nullopt;
}

std::string PinTypeName(ULONG type)
{
    // Pin types are plain codes and not bits, hence no BitNames: s-video is 3, which as a mask
    // would read as tuner and composite.
    switch (type) {
    case KS_PhysConn_Video_Tuner:
        return "tuner";
    case KS_PhysConn_Video_Composite:
        return "composite";
    case KS_PhysConn_Video_SVideo:
        return "s-video";
    case KS_PhysConn_Video_RGB:
        return "rgb";
    case KS_PhysConn_Video_YRYBY:
        return "yryby";
    case KS_PhysConn_Video_SerialDigital:
        return "serial-digital";
    case KS_PhysConn_Video_ParallelDigital:
        return "parallel-digital";
    case KS_PhysConn_Video_VideoDecoder:
        return "video-decoder";
    case KS_PhysConn_Video_VideoEncoder:
        return "video-encoder";
    case KS_PhysConn_Video_SCART:
        return "scart";
    case KS_PhysConn_Audio_Tuner:
        return "audio-tuner";
    case KS_PhysConn_Audio_Line:
        return "audio-line";
    default:
        return Hex(type, 4);
    }
}

std::string GuidText(const GUID& guid)
{
    // 32 digits, four hyphens and two braces make 38 characters, 39 with the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                  guid.Data4[7]);
    return text;
}

std::string GuidName(const GUID& guid)
{
    // The bytes are compared, not the addresses, so a GUID copied out of a reply is found as well.
    for (const auto& item : kGuids)
        if (std::memcmp(item.guid, &guid, sizeof guid) == 0)
            return item.name;
    return GuidText(guid);
}

const char* InputName(int input)
{
    // The check covers negative numbers too, so the -1 of InputByName prints as "none".
    return input >= 0 && input < kBoardInputs ? kInputNames[input] : "none";
}

int InputByName(const std::string& name)
{
    // The number is compared as text: "1" and "ramp" both give 1, while "01" gives -1.
    for (int input = 0; input < kBoardInputs; input++)
        if (name == kInputNames[input] || name == std::to_string(input))
            return input;
    return -1;
}

}  // namespace vexsim::tool
