/*
 * Recognises published GUIDs and gives the record sizes of published properties, working from
 * constant tables, so no call depends on an earlier one. A GUID is matched either whole against a
 * short list or, for families that vary only in Data1, by its other twelve bytes, with a limit on
 * Data1 where the family has one. Property lookups go by set first and then by id, and both video
 * port sets share one table. An empty optional means that no record is listed for the pair, which
 * differs from a record whose data size is 0.
 */
#include "tools/check/published.h"

#include <cstring>

#include "platform/ddkernel.h"
#include "platform/ksmedia.h"

namespace vexsim::check {
namespace {

// A four-character-code subtype: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID kFourCcBase = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The uncompressed RGB subtypes, RGB1 to RGB32:
// {E436EB78-524F-11CE-9F53-0020AF0BA770} to {E436EB7E-...}.
constexpr GUID kRgbBase = {0xE436EB78, 0x524F, 0x11CE,
                           {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// Both ends count: 0x7E - 0x78 + 1 = 7 values of the last byte.
constexpr ULONG kRgbSubtypes = 7;
// The filter categories of the analog TV family besides the crossbar.
constexpr GUID kCategoryTvTuner = {0xA799A800, 0xA46D, 0x11D0,
                                   {0xA1, 0x8C, 0x00, 0xA0, 0x24, 0x01, 0xDC, 0xD4}};
constexpr GUID kCategoryTvAudio = {0xA799A802, 0xA46D, 0x11D0,
                                   {0xA1, 0x8C, 0x00, 0xA0, 0x24, 0x01, 0xDC, 0xD4}};
// The video pin names: {FB6C42XX-0353-11D1-905F-0000C0CC16BA}.
constexpr GUID kPinNameBase = {0xFB6C4200, 0x0353, 0x11D1,
                               {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};

// Leaves Data1 out, so the caller decides which values of it belong to the family.
bool SameTail(const GUID& a, const GUID& b)
{
    return a.Data2 == b.Data2 && a.Data3 == b.Data3 && std::memcmp(a.Data4, b.Data4, 8) == 0;
}

// The array is taken by reference so that N is deduced and the loop covers the whole list. Entries
// are dereferenced unchecked, so a list must hold no null pointer.
template <size_t N>
bool OneOf(const GUID& guid, const GUID* const (&list)[N])
{
    for (const GUID* known : list)
        if (SameGuid(guid, *known))
            return true;
    return false;
}

// For properties whose request and data are the same structure, with the KSPROPERTY at its start:
// one size serves for both, and the last flag marks the echo.
PublishedRecord Echoing(ULONG size)
{
    return {size, size, false, true};
}

// Where the third field is true, the data size is that of one list entry, not of the whole reply.
// Ids without a case give an empty optional.
std::optional<PublishedRecord> VideoPortRecord(ULONG id)
{
    const ULONG prop = sizeof(KSPROPERTY);
    const ULONG multiple = sizeof(KSMULTIPLE_DATA_PROP);
    switch (id) {
    case KSPROPERTY_VPCONFIG_NUMCONNECTINFO:
    case KSPROPERTY_VPCONFIG_NUMVIDEOFORMAT:
    case KSPROPERTY_VPCONFIG_SETCONNECTINFO:
    case KSPROPERTY_VPCONFIG_SETVIDEOFORMAT:
    case KSPROPERTY_VPCONFIG_DECIMATIONCAPABILITY:
    case KSPROPERTY_VPCONFIG_DDRAWHANDLE:
    case KSPROPERTY_VPCONFIG_VIDEOPORTID:
    case KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE:
        return PublishedRecord{prop, sizeof(ULONG)};
    // The two list queries take the larger KSMULTIPLE_DATA_PROP as their request, not a bare
    // KSPROPERTY.
    case KSPROPERTY_VPCONFIG_GETCONNECTINFO:
        return PublishedRecord{multiple, sizeof(DDVIDEOPORTCONNECT), true};
    case KSPROPERTY_VPCONFIG_GETVIDEOFORMAT:
        return PublishedRecord{multiple, sizeof(DDPIXELFORMAT), true};
    // Also a list of pixel formats, but asked for with a plain KSPROPERTY.
    case KSPROPERTY_VPCONFIG_INFORMVPINPUT:
        return PublishedRecord{prop, sizeof(DDPIXELFORMAT), true};
    case KSPROPERTY_VPCONFIG_VPDATAINFO:
        return PublishedRecord{prop, sizeof(KS_AMVPDATAINFO)};
    case KSPROPERTY_VPCONFIG_MAXPIXELRATE:
        return PublishedRecord{sizeof(KSVPSIZE_PROP), sizeof(KSVPMAXPIXELRATE)};
    // A listed property with no data record: size 0 here is an answer, not a missing entry.
    case KSPROPERTY_VPCONFIG_INVERTPOLARITY:
        return PublishedRecord{prop, 0};
    case KSPROPERTY_VPCONFIG_SCALEFACTOR:
        return PublishedRecord{prop, sizeof(KS_AMVPSIZE)};
    case KSPROPERTY_VPCONFIG_SURFACEPARAMS:
        return PublishedRecord{prop, sizeof(KSVPSURFACEPARAMS)};
    default:
        return std::nullopt;
    }
}

}  // namespace

bool SameGuid(const GUID& a, const GUID& b)
{
    // A bytewise compare is exact because a GUID has no padding: 4 + 2 + 2 + 8 = 16 bytes.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

bool IsNullGuid(const GUID& guid)
{
    return SameGuid(guid, GUID{});
}

// With the four-character tail any Data1 passes, so this accepts the form of the GUID and does not
// look the code up.
bool IsKnownMajorFormat(const GUID& guid)
{
    static const GUID* const kKnown[] = {&KSDATAFORMAT_TYPE_VBI, &KSDATAFORMAT_TYPE_ANALOGVIDEO};
    // Video, audio and the other types named by a four-character code.
    return OneOf(guid, kKnown) || SameTail(guid, kFourCcBase);
}

bool IsKnownSubFormat(const GUID& guid)
{
    static const GUID* const kKnown[] = {&KSDATAFORMAT_SUBTYPE_NONE, &KSDATAFORMAT_SUBTYPE_RAW8,
                                         &KSDATAFORMAT_SUBTYPE_VPVideo,
                                         &KSDATAFORMAT_SUBTYPE_VPVBI};
    // The upper end is exclusive: 0xE436EB78 + 7 = 0xE436EB7F, so 0xE436EB7E passes and 0xE436EB7F
    // does not. The tail must match as well, since Data1 alone does not identify the family.
    const bool rgb = SameTail(guid, kRgbBase) && guid.Data1 >= kRgbBase.Data1 &&
                     guid.Data1 < kRgbBase.Data1 + kRgbSubtypes;
    return OneOf(guid, kKnown) || rgb || SameTail(guid, kFourCcBase);
}

bool IsKnownSpecifier(const GUID& guid)
{
    static const GUID* const kKnown[] = {
        &KSDATAFORMAT_SPECIFIER_NONE, &KSDATAFORMAT_SPECIFIER_VIDEOINFO,
        &KSDATAFORMAT_SPECIFIER_VBI, &KSDATAFORMAT_SPECIFIER_ANALOGVIDEO};
    return OneOf(guid, kKnown);
}

// An unknown specifier gives the same empty result as the bare one; IsKnownSpecifier tells the two
// apart.
std::optional<GUID> MajorFormatOf(const GUID& specifier)
{
    if (SameGuid(specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO))
        return KSDATAFORMAT_TYPE_VIDEO;
    if (SameGuid(specifier, KSDATAFORMAT_SPECIFIER_VBI))
        return KSDATAFORMAT_TYPE_VBI;
    if (SameGuid(specifier, KSDATAFORMAT_SPECIFIER_ANALOGVIDEO))
        return KSDATAFORMAT_TYPE_ANALOGVIDEO;
    return std::nullopt;
}

bool IsKnownPinName(const GUID& guid)
{
    // Only the low byte of Data1 is free: 0xFB6C4212 masks to 0xFB6C4200 and passes, 0xFB6C4312
    // masks to 0xFB6C4300 and fails. This relies on the low byte of the base being zero.
    return (guid.Data1 & 0xFFFFFF00u) == kPinNameBase.Data1 && SameTail(guid, kPinNameBase);
}

// Matches whole GUIDs, so sharing only the tail of the TV categories is not enough.
bool IsKnownFilterCategory(const GUID& guid)
{
    static const GUID* const kKnown[] = {&KSCATEGORY_VIDEO, &KSCATEGORY_CAPTURE,
                                         &KSCATEGORY_CROSSBAR, &kCategoryTvTuner,
                                         &kCategoryTvAudio};
    return OneOf(guid, kKnown);
}

std::string SetName(const GUID& set)
{
    // A GUID carries no name of its own, so a set is spelled out here; one without an entry still
    // prints, as its GUID text.
    static const struct {
        const GUID* set;
        const char* name;
    } kNames[] = {{&PROPSETID_VIDCAP_VIDEOPROCAMP, "PROPSETID_VIDCAP_VIDEOPROCAMP"},
                  {&PROPSETID_VIDCAP_CROSSBAR, "PROPSETID_VIDCAP_CROSSBAR"},
                  {&PROPSETID_VIDCAP_VIDEODECODER, "PROPSETID_VIDCAP_VIDEODECODER"},
                  {&PROPSETID_VIDCAP_DROPPEDFRAMES, "PROPSETID_VIDCAP_DROPPEDFRAMES"},
                  {&KSPROPSETID_Connection, "KSPROPSETID_Connection"},
                  {&KSPROPSETID_VPConfig, "KSPROPSETID_VPConfig"},
                  {&KSPROPSETID_VPVBIConfig, "KSPROPSETID_VPVBIConfig"},
                  {&KSEVENTSETID_VPNotify, "KSEVENTSETID_VPNotify"},
                  {&KSEVENTSETID_VPVBINotify, "KSEVENTSETID_VPVBINotify"}};
    for (const auto& known : kNames)
        if (SameGuid(set, *known.set))
            return known.name;
    return GuidText(set);
}

// Within the crossbar and decoder sets an unlisted id returns at once; in the other sets it falls
// through the remaining tests to the empty result at the end.
std::optional<PublishedRecord> PublishedPropertyRecord(const GUID& set, ULONG id)
{
    // The id is unsigned, so this one comparison accepts 0 up to and including
    // KSPROPERTY_VIDEOPROCAMP_GAIN, all with the same structure.
    if (SameGuid(set, PROPSETID_VIDCAP_VIDEOPROCAMP) && id <= KSPROPERTY_VIDEOPROCAMP_GAIN)
        return Echoing(sizeof(KSPROPERTY_VIDEOPROCAMP_S));
    if (SameGuid(set, PROPSETID_VIDCAP_CROSSBAR)) {
        switch (id) {
        case KSPROPERTY_CROSSBAR_CAPS:
            return Echoing(sizeof(KSPROPERTY_CROSSBAR_CAPS_S));
        case KSPROPERTY_CROSSBAR_PININFO:
            return Echoing(sizeof(KSPROPERTY_CROSSBAR_PININFO_S));
        case KSPROPERTY_CROSSBAR_CAN_ROUTE:
        case KSPROPERTY_CROSSBAR_ROUTE:
            return Echoing(sizeof(KSPROPERTY_CROSSBAR_ROUTE_S));
        default:
            return std::nullopt;
        }
    }
    if (SameGuid(set, PROPSETID_VIDCAP_VIDEODECODER)) {
        switch (id) {
        case KSPROPERTY_VIDEODECODER_CAPS:
            return Echoing(sizeof(KSPROPERTY_VIDEODECODER_CAPS_S));
        case KSPROPERTY_VIDEODECODER_STATUS:
            return Echoing(sizeof(KSPROPERTY_VIDEODECODER_STATUS_S));
        case KSPROPERTY_VIDEODECODER_STANDARD:
        case KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE:
        case KSPROPERTY_VIDEODECODER_VCR_TIMING:
            return Echoing(sizeof(KSPROPERTY_VIDEODECODER_S));
        default:
            return std::nullopt;
        }
    }
    if (SameGuid(set, PROPSETID_VIDCAP_DROPPEDFRAMES) && id == KSPROPERTY_DROPPEDFRAMES_CURRENT)
        return Echoing(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S));
    // Request and data are separate structures here, so the list and echo flags keep their false
    // defaults.
    if (SameGuid(set, KSPROPSETID_Connection) && id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING)
        return PublishedRecord{sizeof(KSPROPERTY), sizeof(KSALLOCATOR_FRAMING)};
    if (SameGuid(set, KSPROPSETID_VPConfig) || SameGuid(set, KSPROPSETID_VPVBIConfig))
        return VideoPortRecord(id);
    return std::nullopt;
}

}  // namespace vexsim::check
