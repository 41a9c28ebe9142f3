/*
 * Kernel streaming: the identifier, property, event, data-format, stream
 * header and framing records that filters and their clients exchange, the
 * property and event tables a driver hands to the stream class host, and the
 * GUIDs of the sets, categories and data formats the board uses.
 */
#ifndef VEX_PLATFORM_KS_H
#define VEX_PLATFORM_KS_H

#include "platform/kernel.h"
#include "platform/static_guid.h"

/* Lays down the binary records by which a client and a streaming driver describe requests, formats
   and data buffers, so field order and width count as much as the names. A request starts with a
   set GUID and an id; the driver's set tables lead from that GUID to an item array, and the
   matching item supplies the handlers, size limits and value descriptions. Events follow the same
   path, with an entry kept for each one enabled. The tables hold pointers and separate counts, so
   the arrays must outlive them and the counts must match. The sizes stated after the records
   assume 4-byte pointers. */
typedef LONGLONG REFERENCE_TIME, *PREFERENCE_TIME;

/* The file object of a client's open; kernel streaming only points at it. */
struct _FILE_OBJECT;

/* --- Identifiers: a set GUID, an item id within the set, and flags. --- */

typedef struct {
    union {
        struct {
            GUID Set;
            ULONG Id;
            ULONG Flags;
        };
        /* Never carries data: it gives the identifier the alignment of a LONGLONG. The fields
           beside it already fill 16 + 4 + 4 = 24 bytes, so the size does not grow. */
        LONGLONG Alignment;
    };
} KSIDENTIFIER, *PKSIDENTIFIER;
VEX_PUBLISHED_SIZE32(KSIDENTIFIER, 24);

/* These four names are one C type, so the compiler will not catch a KSEVENT passed where a
   KSPROPERTY is meant. Only the context tells which set and which flag values apply. */
typedef KSIDENTIFIER KSPROPERTY, *PKSPROPERTY;
typedef KSIDENTIFIER KSMETHOD, *PKSMETHOD;
typedef KSIDENTIFIER KSEVENT, *PKSEVENT;
typedef KSIDENTIFIER KSPIN_MEDIUM, *PKSPIN_MEDIUM;
VEX_PUBLISHED_SIZE32(KSPROPERTY, 24);
VEX_PUBLISHED_SIZE32(KSPIN_MEDIUM, 24);

/* Property request types (the Flags of a KSPROPERTY). */
#define KSPROPERTY_TYPE_GET            0x00000001
#define KSPROPERTY_TYPE_SET            0x00000002
#define KSPROPERTY_TYPE_SETSUPPORT     0x00000100
#define KSPROPERTY_TYPE_BASICSUPPORT   0x00000200
#define KSPROPERTY_TYPE_RELATIONS      0x00000400
#define KSPROPERTY_TYPE_SERIALIZESET   0x00000800
#define KSPROPERTY_TYPE_UNSERIALIZESET 0x00001000
#define KSPROPERTY_TYPE_SERIALIZERAW   0x00002000
#define KSPROPERTY_TYPE_UNSERIALIZERAW 0x00004000
#define KSPROPERTY_TYPE_SERIALIZESIZE  0x00008000
#define KSPROPERTY_TYPE_DEFAULTVALUES  0x00010000
/* A modifier joined to another request bit for a request aimed at a topology node: a node get is
   0x10000001. Test the bits with a mask, since comparing Flags with KSPROPERTY_TYPE_GET alone
   would miss that request. */
#define KSPROPERTY_TYPE_TOPOLOGY       0x10000000

/* Event request types (the Flags of a KSEVENT). */
#define KSEVENT_TYPE_ENABLE         0x00000001
/* Flag values overlap those of properties: 0x00000002 is one-shot here but a set request there,
   and 0x00000400 is a buffer query here but a relations query there. Know the kind of request
   before reading Flags. */
#define KSEVENT_TYPE_ONESHOT        0x00000002
#define KSEVENT_TYPE_ENABLEBUFFERED 0x00000004
#define KSEVENT_TYPE_SETSUPPORT     0x00000100
#define KSEVENT_TYPE_BASICSUPPORT   0x00000200
#define KSEVENT_TYPE_QUERYBUFFER    0x00000400
#define KSEVENT_TYPE_TOPOLOGY       0x10000000

/* --- Property values: the type, ranges and defaults of a property. --- */

/* Variant types of a property's value. */
typedef enum {
    /* The values are fixed by the system's variant types and have gaps, such as 5 to 11, so keep
       them explicit. With KSPROPTYPESETID_General as the set of a PropTypeSet, its Id holds one of
       these, for example 19 for an unsigned 32-bit value. */
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BOOL = 11,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23
} VARENUM;

/* Answer to a basic-support query: access, type and member lists. */
typedef struct {
    ULONG AccessFlags;
    /* Counts the whole answer in bytes, with the member lists that follow this 40-byte record, so
       a caller can first ask for the size and then supply a large enough buffer. */
    ULONG DescriptionSize;
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
} KSPROPERTY_DESCRIPTION, *PKSPROPERTY_DESCRIPTION;
VEX_PUBLISHED_SIZE32(KSPROPERTY_DESCRIPTION, 40);

/* These three are codes, not bits: 3 means a list of values, not ranges joined with stepped
   ranges. Compare the whole of MembersFlags rather than masking it. */
#define KSPROPERTY_MEMBER_RANGES        0x00000001
#define KSPROPERTY_MEMBER_STEPPEDRANGES 0x00000002
#define KSPROPERTY_MEMBER_VALUES        0x00000003

/* Belongs in the header's Flags field, not in MembersFlags, where the same number 1 would mean
   ranges. It marks the listed member as the property's default. */
#define KSPROPERTY_MEMBER_FLAG_DEFAULT  0x00000001

typedef struct {
    ULONG MembersFlags;
    ULONG MembersSize;
    ULONG MembersCount;
    ULONG Flags;
} KSPROPERTY_MEMBERSHEADER, *PKSPROPERTY_MEMBERSHEADER;
VEX_PUBLISHED_SIZE32(KSPROPERTY_MEMBERSHEADER, 16);

typedef union {
    /* Both views share the same 8 bytes, and the property's value type decides which to read: a
       SignedMinimum of -1 read as UnsignedMinimum is 4294967295. A plain brace initialiser fills
       this signed view, as it comes first. */
    struct {
        LONG SignedMinimum;
        LONG SignedMaximum;
    };
    struct {
        ULONG UnsignedMinimum;
        ULONG UnsignedMaximum;
    };
} KSPROPERTY_BOUNDS_LONG, *PKSPROPERTY_BOUNDS_LONG;
VEX_PUBLISHED_SIZE32(KSPROPERTY_BOUNDS_LONG, 8);

typedef struct {
    /* The distance between neighbouring legal values, counted from the minimum. Bounds of 0 to 255
       with a delta of 5 allow 0, 5, 10 and so on up to 255. */
    ULONG SteppingDelta;
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
} KSPROPERTY_STEPPING_LONG, *PKSPROPERTY_STEPPING_LONG;
VEX_PUBLISHED_SIZE32(KSPROPERTY_STEPPING_LONG, 16);

typedef struct {
    KSPROPERTY_MEMBERSHEADER MembersHeader;
    /* Untyped because MembersHeader.MembersFlags selects the element type: plain bounds, stepped
       bounds or bare values. A header that disagrees with the array makes a reader step through it
       with the wrong element size. */
    const VOID *Members;
} KSPROPERTY_MEMBERSLIST, *PKSPROPERTY_MEMBERSLIST;
VEX_PUBLISHED_SIZE32(KSPROPERTY_MEMBERSLIST, 20);

typedef struct {
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    const KSPROPERTY_MEMBERSLIST *MembersList;
} KSPROPERTY_VALUES, *PKSPROPERTY_VALUES;
VEX_PUBLISHED_SIZE32(KSPROPERTY_VALUES, 32);

/* --- Property and event tables of a driver. --- */

typedef NTSTATUS (NTAPI *PFNKSHANDLER)(PIRP Irp, PKSIDENTIFIER Request,
                                       PVOID Data);

typedef struct {
    ULONG PropertyId;
    /* The handler and the BOOLEAN share storage, so each table must use one form throughout. Read
       as GetSupported, a real handler address yields only its first byte, which can be zero for a
       valid function. */
    union {
        PFNKSHANDLER GetPropertyHandler;
        BOOLEAN GetSupported;
    };
    /* The smallest request and data sizes in bytes. MinProperty includes the KSPROPERTY itself, so
       a request with one extra ULONG after it needs 24 + 4 = 28. */
    ULONG MinProperty;
    ULONG MinData;
    union {
        PFNKSHANDLER SetPropertyHandler;
        BOOLEAN SetSupported;
    };
    const KSPROPERTY_VALUES *Values;
    ULONG RelationsCount;
    const KSPROPERTY *Relations;
    PFNKSHANDLER SupportHandler;
    /* Zero keeps the property out of serialization; otherwise this is the size of its serialized
       value in bytes. */
    ULONG SerializedSize;
} KSPROPERTY_ITEM, *PKSPROPERTY_ITEM;
VEX_PUBLISHED_SIZE32(KSPROPERTY_ITEM, 40);

/* Fast I/O property handlers; a stream class minidriver registers none. */
typedef BOOLEAN (NTAPI *PFNKSFASTHANDLER)(struct _FILE_OBJECT *FileObject,
                                          PKSIDENTIFIER Request,
                                          ULONG RequestLength, PVOID Data,
                                          ULONG DataLength,
                                          PIO_STATUS_BLOCK IoStatus);

typedef struct {
    ULONG PropertyId;
    union {
        PFNKSFASTHANDLER GetPropertyHandler;
        BOOLEAN GetSupported;
    };
    union {
        PFNKSFASTHANDLER SetPropertyHandler;
        BOOLEAN SetSupported;
    };
    ULONG Reserved;
} KSFASTPROPERTY_ITEM, *PKSFASTPROPERTY_ITEM;
VEX_PUBLISHED_SIZE32(KSFASTPROPERTY_ITEM, 16);

typedef struct {
    const GUID *Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM *PropertyItem;
    ULONG FastIoCount;
    const KSFASTPROPERTY_ITEM *FastIoTable;
} KSPROPERTY_SET, *PKSPROPERTY_SET;
VEX_PUBLISHED_SIZE32(KSPROPERTY_SET, 20);

/* How a client asked to be told of an event. */
#define KSEVENTF_EVENT_HANDLE     0x00000001
#define KSEVENTF_SEMAPHORE_HANDLE 0x00000002
#define KSEVENTF_EVENT_OBJECT     0x00000004
#define KSEVENTF_SEMAPHORE_OBJECT 0x00000008
#define KSEVENTF_DPC              0x00000010
#define KSEVENTF_WORKITEM         0x00000020
/* The value 0x00000040 is skipped, so the flags cannot be generated by shifting a running index.
   Neither work item type has an arm of its own in the KSEVENTDATA union. */
#define KSEVENTF_KSWORKITEM       0x00000080

typedef struct {
    /* Selects the union arm that is valid, so it must be examined first. The second word, for
       instance, is Reserved for an event handle but a priority increment for an event object. */
    ULONG NotificationType;
    union {
        struct {
            HANDLE Event;
            ULONG_PTR Reserved[2];
        } EventHandle;
        struct {
            HANDLE Semaphore;
            ULONG Reserved;
            LONG Adjustment;
        } SemaphoreHandle;
        struct {
            PVOID Event;
            KPRIORITY Increment;
            ULONG_PTR Reserved;
        } EventObject;
        struct {
            PVOID Semaphore;
            KPRIORITY Increment;
            LONG Adjustment;
        } SemaphoreObject;
        struct {
            PKDPC Dpc;
            ULONG ReferenceCount;
            ULONG_PTR Reserved;
        } Dpc;
        /* Spans three pointer-sized words, as large as the widest other arm, which keeps the
           union's size steady whichever arm is used: 4 + 12 = 16 bytes in all with 4-byte
           pointers. */
        struct {
            PVOID Unused;
            LONG_PTR Alignment[2];
        } Alignment;
    };
} KSEVENTDATA, *PKSEVENTDATA;
VEX_PUBLISHED_SIZE32(KSEVENTDATA, 16);

/* Declared ahead of its body to break a circle: the entry points at a KSEVENT_ITEM, the item holds
   the add and remove handlers, and those handlers take a pointer to an entry. */
typedef struct _KSEVENT_ENTRY KSEVENT_ENTRY, *PKSEVENT_ENTRY;

typedef NTSTATUS (NTAPI *PFNKSADDEVENT)(PIRP Irp, PKSEVENTDATA EventData,
                                        struct _KSEVENT_ENTRY *EventEntry);
/* Returns nothing, so unlike the add handler it cannot refuse. It receives a file object instead
   of an IRP, so removal does not depend on a request being in progress. */
typedef VOID (NTAPI *PFNKSREMOVEEVENT)(struct _FILE_OBJECT *FileObject,
                                       struct _KSEVENT_ENTRY *EventEntry);

typedef struct {
    ULONG EventId;
    ULONG DataInput;
    /* Extra bytes wanted behind the KSEVENT_ENTRY for the driver's own use. With 4-byte pointers,
       16 here means a block of 48 + 16 = 64 bytes, with the driver's part starting at offset 48. */
    ULONG ExtraEntryData;
    PFNKSADDEVENT AddHandler;
    PFNKSREMOVEEVENT RemoveHandler;
    PFNKSHANDLER SupportHandler;
} KSEVENT_ITEM, *PKSEVENT_ITEM;
VEX_PUBLISHED_SIZE32(KSEVENT_ITEM, 24);

typedef struct {
    const GUID *Set;
    ULONG EventsCount;
    const KSEVENT_ITEM *EventItem;
} KSEVENT_SET, *PKSEVENT_SET;
VEX_PUBLISHED_SIZE32(KSEVENT_SET, 12);

/* One enabled event, kept by the host and shown to the driver's event
 * routine on enable and disable. */
struct _KSEVENT_ENTRY {
    /* Being the first field, its address is also the address of the entry. The single pair of
       links lets an entry sit on only one list through this field at a time, so unlink it before
       inserting it elsewhere. */
    LIST_ENTRY ListEntry;
    PVOID Object;
    union {
        PVOID DpcItem;
        PVOID BufferItem;
    };
    PKSEVENTDATA EventData;
    ULONG NotificationType;
    const KSEVENT_SET *EventSet;
    const KSEVENT_ITEM *EventItem;
    struct _FILE_OBJECT *FileObject;
    ULONG SemaphoreAdjustment;
    ULONG Reserved;
    ULONG Flags;
};
VEX_PUBLISHED_SIZE32(KSEVENT_ENTRY, 48);

/* Table builders, as drivers write their property and event tables. */
#define DEFINE_KSPROPERTY_TABLE(tablename) const KSPROPERTY_ITEM tablename[] =

/* Fields are filled by position, so the argument order must follow KSPROPERTY_ITEM. The casts let
   one macro serve both union forms: TRUE becomes the pointer value 1, whose low byte reads back as
   GetSupported = 1 on a little-endian machine. They also silence the compiler when a handler has
   the wrong signature. */
#define DEFINE_KSPROPERTY_ITEM(PropertyId, GetHandler, MinProperty, MinData, \
                               SetHandler, Values, RelationsCount,          \
                               Relations, SupportHandler, SerializedSize)   \
    {                                                                        \
        (PropertyId), {(PFNKSHANDLER)(GetHandler)}, (MinProperty),          \
            (MinData), {(PFNKSHANDLER)(SetHandler)},                        \
            (const KSPROPERTY_VALUES *)(Values), (RelationsCount),          \
            (const KSPROPERTY *)(Relations), (PFNKSHANDLER)(SupportHandler), \
            (ULONG)(SerializedSize)                                          \
    }

/* Ends at the equals sign, so the user supplies the braced list and the closing semicolon. The
   other table openers work the same way. */
#define DEFINE_KSPROPERTY_SET_TABLE(tablename) const KSPROPERTY_SET tablename[] =

#define DEFINE_KSPROPERTY_SET(Set, PropertiesCount, PropertyItem, FastIoCount, \
                              FastIoTable)                                     \
    { (Set), (PropertiesCount), (PropertyItem), (FastIoCount), (FastIoTable) }

#define DEFINE_KSEVENT_TABLE(tablename) const KSEVENT_ITEM tablename[] =

/* The handlers are not cast here, unlike those of a property item, so the compiler still checks
   them against the event handler types. */
#define DEFINE_KSEVENT_ITEM(EventId, DataInput, ExtraEntryData, AddHandler, \
                            RemoveHandler, SupportHandler)                   \
    {                                                                        \
        (EventId), (DataInput), (ExtraEntryData), (AddHandler),             \
            (RemoveHandler), (SupportHandler)                               \
    }

#define DEFINE_KSEVENT_SET_TABLE(tablename) const KSEVENT_SET tablename[] =

/* EventsCount is taken as given, not worked out from the array. When events are added or removed,
   update it too, or derive it from the array's size. */
#define DEFINE_KSEVENT_SET(Set, EventsCount, EventItem) \
    { (Set), (EventsCount), (EventItem) }

/* --- Data formats and ranges. --- */

typedef union {
    struct {
        /* Covers this header and any format block the Specifier calls for after it: 64 bytes plus
           an 88-byte block gives 152. A reader must check it before touching anything past the
           first 64 bytes. */
        ULONG FormatSize;
        ULONG Flags;
        ULONG SampleSize;
        ULONG Reserved;
        GUID MajorFormat;
        GUID SubFormat;
        GUID Specifier;
    };
    LONGLONG Alignment;
} KSDATAFORMAT, *PKSDATAFORMAT, KSDATARANGE, *PKSDATARANGE;
VEX_PUBLISHED_SIZE32(KSDATAFORMAT, 64);

#define KSDATAFORMAT_TEMPORAL_COMPRESSION 0x00000001
/* Tells that a list of attributes, headed by a KSMULTIPLE_ITEM, comes after the format. */
#define KSDATAFORMAT_ATTRIBUTES           0x00000002

/* A count-prefixed list of items. */
typedef struct {
    /* Total bytes including this 8-byte header, not the size of one item. Three KSPIN_MEDIUM items
       give 8 + 3 * 24 = 80, with Count = 3. */
    ULONG Size;
    ULONG Count;
} KSMULTIPLE_ITEM, *PKSMULTIPLE_ITEM;
VEX_PUBLISHED_SIZE32(KSMULTIPLE_ITEM, 8);

/* --- Streams, pins and topology. --- */

typedef enum {
    /* The order is the ladder a stream climbs from stop to run and descends again, and the values
       0 to 3 travel in state requests, so neither may be rearranged. Zeroed memory reads as
       stopped. */
    KSSTATE_STOP,
    KSSTATE_ACQUIRE,
    KSSTATE_PAUSE,
    KSSTATE_RUN
} KSSTATE, *PKSSTATE;

typedef enum {
    /* Starts at 1 so that a zeroed field does not pass for a direction; the outward flow is then
       2. */
    KSPIN_DATAFLOW_IN = 1,
    KSPIN_DATAFLOW_OUT
} KSPIN_DATAFLOW, *PKSPIN_DATAFLOW;

typedef struct {
    /* Time * Numerator / Denominator gives units of 100 ns, so Denominator must not be zero. For a
       90 kHz clock use 1000 and 9: 90000 ticks * 1000 / 9 = 10000000, one second. Large times can
       overflow the product before the division. */
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
} KSTIME, *PKSTIME;
VEX_PUBLISHED_SIZE32(KSTIME, 16);

/* The header of every data buffer a stream moves; an extended header of
 * the stream's media-specific size may follow it. */
typedef struct {
    /* Includes any extended header, so it is also the step to what follows: 48 alone, or 64 with a
       16-byte extension. */
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    /* The capacity of the buffer at Data, while DataUsed is the part holding valid bytes and must
       not exceed it. A 320 by 240 YUY2 frame takes 320 * 240 * 2 = 153600 bytes of both when full. */
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
} KSSTREAM_HEADER, *PKSSTREAM_HEADER;
VEX_PUBLISHED_SIZE32(KSSTREAM_HEADER, 48);

#define KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT       0x00000001
#define KSSTREAM_HEADER_OPTIONSF_PREROLL           0x00000002
#define KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY 0x00000004
#define KSSTREAM_HEADER_OPTIONSF_TYPECHANGED       0x00000008
/* PresentationTime means something only with this bit set, and Duration only with
   KSSTREAM_HEADER_OPTIONSF_DURATIONVALID. A buffer carrying both has 0x00000110 set; a zero time
   without the bit is not a time stamp. */
#define KSSTREAM_HEADER_OPTIONSF_TIMEVALID         0x00000010
#define KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY 0x00000040
#define KSSTREAM_HEADER_OPTIONSF_FLUSHONPAUSE      0x00000080
#define KSSTREAM_HEADER_OPTIONSF_DURATIONVALID     0x00000100
#define KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM       0x00000200
#define KSSTREAM_HEADER_OPTIONSF_LOOPEDDATA        0x80000000

typedef struct {
    /* A zero-based index into the topology's node array, or KSFILTER_NODE when the link begins at
       the filter's own edge. In that case the matching pin number names a pin of the filter, not
       of a node. */
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
} KSTOPOLOGY_CONNECTION, *PKSTOPOLOGY_CONNECTION;
VEX_PUBLISHED_SIZE32(KSTOPOLOGY_CONNECTION, 16);

/* The filter itself, as a node number in a topology connection. */
#define KSFILTER_NODE ((ULONG)-1)

typedef struct {
    ULONG CategoriesCount;
    const GUID *Categories;
    ULONG TopologyNodesCount;
    const GUID *TopologyNodes;
    ULONG TopologyConnectionsCount;
    const KSTOPOLOGY_CONNECTION *TopologyConnections;
    /* Has no count of its own: when present it runs parallel to TopologyNodes and needs
       TopologyNodesCount entries. */
    const GUID *TopologyNodesNames;
    ULONG Reserved;
} KSTOPOLOGY, *PKSTOPOLOGY;
VEX_PUBLISHED_SIZE32(KSTOPOLOGY, 32);

/* --- Allocator framing: the buffers a pin asks its allocator for. --- */

typedef struct {
    /* One word under two names, and the flags for each differ: 0x00000001 is an in-place modifier
       as a requirement but compatible as an option. Choose the name that fits the direction of the
       exchange. */
    union {
        ULONG OptionsFlags;
        ULONG RequirementsFlags;
    };
    POOL_TYPE PoolType;
    /* The number of buffers, each of FrameSize bytes: 3 frames of 153600 bytes need 460800 bytes
       in total. */
    ULONG Frames;
    ULONG FrameSize;
    ULONG FileAlignment;
    ULONG Reserved;
} KSALLOCATOR_FRAMING, *PKSALLOCATOR_FRAMING;
VEX_PUBLISHED_SIZE32(KSALLOCATOR_FRAMING, 24);

#define KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER 0x00000001
#define KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY    0x00000002
#define KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY  0x00000004
#define KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE    0x00000008
#define KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY 0x80000000

#define KSALLOCATOR_OPTIONF_COMPATIBLE    0x00000001
#define KSALLOCATOR_OPTIONF_SYSTEM_MEMORY 0x00000002

/* --- Property sets, categories and data formats. --- */

#define STATIC_KSPROPTYPESETID_General \
    0x97E99BA0L, 0xBDEA, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00
VEX_DEFINE_STATIC_GUID(KSPROPTYPESETID_General);

#define STATIC_KSPROPSETID_Connection \
    0x1D58C920L, 0xAC9B, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00
VEX_DEFINE_STATIC_GUID(KSPROPSETID_Connection);

typedef enum {
    /* Counts from 0, and each value is the Id used with KSPROPSETID_Connection, so a new entry in
       the middle would renumber the later requests. */
    KSPROPERTY_CONNECTION_STATE,
    KSPROPERTY_CONNECTION_PRIORITY,
    KSPROPERTY_CONNECTION_DATAFORMAT,
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
    KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT,
    KSPROPERTY_CONNECTION_ACQUIREORDERING,
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
    KSPROPERTY_CONNECTION_STARTAT
} KSPROPERTY_CONNECTION;

#define STATIC_KSCATEGORY_VIDEO \
    0x6994AD05L, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96
VEX_DEFINE_STATIC_GUID(KSCATEGORY_VIDEO);

#define STATIC_KSCATEGORY_CAPTURE \
    0x65E8773DL, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96
VEX_DEFINE_STATIC_GUID(KSCATEGORY_CAPTURE);

#define STATIC_KSCATEGORY_CROSSBAR \
    0xA799A801L, 0xA46D, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0x24, 0x01, 0xDC, 0xD4
VEX_DEFINE_STATIC_GUID(KSCATEGORY_CROSSBAR);

#define STATIC_KSDATAFORMAT_TYPE_VIDEO \
    0x73646976L, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71
VEX_DEFINE_STATIC_GUID(KSDATAFORMAT_TYPE_VIDEO);

#define STATIC_KSDATAFORMAT_TYPE_VBI \
    0xF72A76E1L, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA
VEX_DEFINE_STATIC_GUID(KSDATAFORMAT_TYPE_VBI);

#define STATIC_KSDATAFORMAT_TYPE_ANALOGVIDEO \
    0x0482DDE1L, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65
VEX_DEFINE_STATIC_GUID(KSDATAFORMAT_TYPE_ANALOGVIDEO);

#define STATIC_KSDATAFORMAT_SUBTYPE_NONE \
    0xE436EB8EL, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70
VEX_DEFINE_STATIC_GUID(KSDATAFORMAT_SUBTYPE_NONE);

#define STATIC_KSDATAFORMAT_SUBTYPE_YUY2 \
    0x32595559L, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71
/* Differs from KSDATAFORMAT_TYPE_VIDEO in the first field alone, so a comparison of the trailing
   bytes cannot tell a major type from this subtype. */
VEX_DEFINE_STATIC_GUID(KSDATAFORMAT_SUBTYPE_YUY2);

#define STATIC_KSDATAFORMAT_SUBTYPE_RAW8 \
    0xCA20D9A0L, 0x3E3E, 0x11D1, 0x9B, 0xF9, 0x00, 0xC0, 0x4F, 0xBB, 0xDE, 0xBF
VEX_DEFINE_STATIC_GUID(KSDATAFORMAT_SUBTYPE_RAW8);

#define STATIC_KSDATAFORMAT_SUBTYPE_VPVideo \
    0x5A9B6A40L, 0x1A22, 0x11D1, 0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A
VEX_DEFINE_STATIC_GUID(KSDATAFORMAT_SUBTYPE_VPVideo);

#define STATIC_KSDATAFORMAT_SUBTYPE_VPVBI \
    0x5A9B6A41L, 0x1A22, 0x11D1, 0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A
VEX_DEFINE_STATIC_GUID(KSDATAFORMAT_SUBTYPE_VPVBI);

#define STATIC_KSDATAFORMAT_SPECIFIER_NONE \
    0x0F6417D6L, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96
VEX_DEFINE_STATIC_GUID(KSDATAFORMAT_SPECIFIER_NONE);

#define STATIC_KSDATAFORMAT_SPECIFIER_VIDEOINFO \
    0x05589F80L, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A
VEX_DEFINE_STATIC_GUID(KSDATAFORMAT_SPECIFIER_VIDEOINFO);

#define STATIC_KSDATAFORMAT_SPECIFIER_VBI \
    0xF72A76E0L, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA
/* One digit away from KSDATAFORMAT_TYPE_VBI, and the analog video pair is as close. Mixing up type
   and specifier compiles without complaint, but the format then fails to match. */
VEX_DEFINE_STATIC_GUID(KSDATAFORMAT_SPECIFIER_VBI);

#define STATIC_KSDATAFORMAT_SPECIFIER_ANALOGVIDEO \
    0x0482DDE0L, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65
VEX_DEFINE_STATIC_GUID(KSDATAFORMAT_SPECIFIER_ANALOGVIDEO);

/* --- Video port configuration sets and their format-change events. --- */

#define STATIC_KSPROPSETID_VPConfig \
    0xBC29A660L, 0x30E3, 0x11D0, 0x9E, 0x69, 0x00, 0xC0, 0x4F, 0xD7, 0xC1, 0x5B
VEX_DEFINE_STATIC_GUID(KSPROPSETID_VPConfig);

#define STATIC_KSPROPSETID_VPVBIConfig \
    0xEC529B00L, 0x1A1F, 0x11D1, 0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A
VEX_DEFINE_STATIC_GUID(KSPROPSETID_VPVBIConfig);

#define STATIC_KSEVENTSETID_VPNotify \
    0x20C5598EL, 0xD3C8, 0x11D0, 0x8D, 0xFC, 0x00, 0xC0, 0x4F, 0xD7, 0xC0, 0x8B
VEX_DEFINE_STATIC_GUID(KSEVENTSETID_VPNotify);

#define STATIC_KSEVENTSETID_VPVBINotify \
    0xEC529B01L, 0x1A1F, 0x11D1, 0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A
VEX_DEFINE_STATIC_GUID(KSEVENTSETID_VPVBINotify);

/* The names under which the capture driver signals the two sets. */
#define STATIC_MY_KSEVENTSETID_VPNOTIFY STATIC_KSEVENTSETID_VPNotify
VEX_DEFINE_STATIC_GUID(MY_KSEVENTSETID_VPNOTIFY);

#define STATIC_MY_KSEVENTSETID_VPVBINOTIFY STATIC_KSEVENTSETID_VPVBINotify
VEX_DEFINE_STATIC_GUID(MY_KSEVENTSETID_VPVBINOTIFY);

#endif
