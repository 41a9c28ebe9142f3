/*
 * The stream class host's side of a minidriver: the registration record,
 * the configuration record of an adapter, the request block (SRB) through
 * which every adapter and stream request arrives, the stream catalogue
 * records, the clock and event records, and the host's notification calls.
 */
#ifndef VEX_PLATFORM_STREAM_CLASS_H
#define VEX_PLATFORM_STREAM_CLASS_H

#include "platform/ks.h"

/* --- Addresses, buses and interrupts of an adapter. --- */

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;
typedef PHYSICAL_ADDRESS STREAM_PHYSICAL_ADDRESS, *PSTREAM_PHYSICAL_ADDRESS;
typedef LARGE_INTEGER STREAM_TIMESTAMP, *PSTREAM_TIMESTAMP;

typedef enum _INTERFACE_TYPE {
    InterfaceTypeUndefined = -1,
    Internal,
    Isa,
    Eisa,
    MicroChannel,
    TurboChannel,
    PCIBus,
    VMEBus,
    NuBus,
    PCMCIABus,
    CBus,
    MPIBus,
    MPSABus,
    ProcessorInternal,
    InternalPowerBus,
    PNPISABus,
    PNPBus,
    MaximumInterfaceType
} INTERFACE_TYPE, *PINTERFACE_TYPE;

typedef enum _KINTERRUPT_MODE {
    LevelSensitive,
    Latched
} KINTERRUPT_MODE;

/* Kernel objects the configuration record only points at. */
typedef struct _KINTERRUPT *PKINTERRUPT;
typedef struct _ADAPTER_OBJECT *PADAPTER_OBJECT;

/* One I/O or memory range of the adapter's hardware. */
typedef struct _ACCESS_RANGE {
    STREAM_PHYSICAL_ADDRESS RangeStart;
    ULONG RangeLength;
    BOOLEAN RangeInMemory;
    ULONG Reserved;
} ACCESS_RANGE, *PACCESS_RANGE;
VEX_PUBLISHED_SIZE32(ACCESS_RANGE, 24);

/* One element of a scatter/gather list of a data request. */
typedef struct {
    PHYSICAL_ADDRESS PhysicalAddress;
    ULONG Length;
} KSSCATTER_GATHER, *PKSSCATTER_GATHER;
VEX_PUBLISHED_SIZE32(KSSCATTER_GATHER, 16);

/* The adapter as the host found it, handed over at SRB_INITIALIZE_DEVICE. */
typedef struct _PORT_CONFIGURATION_INFORMATION {
    ULONG SizeOfThisPacket;
    PVOID HwDeviceExtension;
    PDEVICE_OBJECT ClassDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    ULONG SystemIoBusNumber;
    INTERFACE_TYPE AdapterInterfaceType;
    ULONG BusInterruptLevel;
    ULONG BusInterruptVector;
    KINTERRUPT_MODE InterruptMode;
    ULONG DmaChannel;
    ULONG NumberOfAccessRanges;
    PACCESS_RANGE AccessRanges;
    ULONG StreamDescriptorSize; /* set by the driver: bytes of its catalogue */
    PIRP Irp;
    PKINTERRUPT InterruptObject;
    PADAPTER_OBJECT DmaAdapterObject;
    PDEVICE_OBJECT RealPhysicalDeviceObject;
    ULONG Reserved[1];
} PORT_CONFIGURATION_INFORMATION, *PPORT_CONFIGURATION_INFORMATION;
VEX_PUBLISHED_SIZE32(PORT_CONFIGURATION_INFORMATION, 72);

/* --- Request codes. --- */

typedef enum _SRB_COMMAND {
    /* Stream requests: data ... */
    SRB_READ_DATA = 0,
    SRB_WRITE_DATA,
    /* ... and control. */
    SRB_GET_STREAM_STATE,
    SRB_SET_STREAM_STATE,
    SRB_SET_STREAM_PROPERTY,
    SRB_GET_STREAM_PROPERTY,
    SRB_OPEN_MASTER_CLOCK,
    SRB_INDICATE_MASTER_CLOCK,
    SRB_UNKNOWN_STREAM_COMMAND,
    SRB_SET_STREAM_RATE,
    SRB_PROPOSE_DATA_FORMAT,
    SRB_CLOSE_MASTER_CLOCK,
    SRB_PROPOSE_STREAM_RATE,
    SRB_SET_DATA_FORMAT,
    SRB_GET_DATA_FORMAT,
    SRB_BEGIN_FLUSH,
    SRB_END_FLUSH,

    /* Adapter requests. */
    SRB_GET_STREAM_INFO = 0x100,
    SRB_OPEN_STREAM,
    SRB_CLOSE_STREAM,
    SRB_OPEN_DEVICE_INSTANCE,
    SRB_CLOSE_DEVICE_INSTANCE,
    SRB_GET_DEVICE_PROPERTY,
    SRB_SET_DEVICE_PROPERTY,
    SRB_INITIALIZE_DEVICE,
    SRB_CHANGE_POWER_STATE,
    SRB_UNINITIALIZE_DEVICE,
    SRB_UNKNOWN_DEVICE_COMMAND,
    SRB_PAGING_OUT_DRIVER,
    SRB_GET_DATA_INTERSECTION,
    SRB_INITIALIZATION_COMPLETE,
    SRB_SURPRISE_REMOVAL
} SRB_COMMAND;

/* Flags of a request block. */
#define SRB_HW_FLAGS_DATA_TRANSFER  0x00000001
#define SRB_HW_FLAGS_STREAM_REQUEST 0x00000002

/* --- Request block and the records its CommandData points at. --- */

typedef struct _HW_STREAM_OBJECT HW_STREAM_OBJECT, *PHW_STREAM_OBJECT;
typedef struct _HW_STREAM_REQUEST_BLOCK HW_STREAM_REQUEST_BLOCK,
    *PHW_STREAM_REQUEST_BLOCK;
typedef struct _HW_TIME_CONTEXT HW_TIME_CONTEXT, *PHW_TIME_CONTEXT;
typedef struct _HW_EVENT_DESCRIPTOR HW_EVENT_DESCRIPTOR, *PHW_EVENT_DESCRIPTOR;

/* The minidriver's adapter record; each driver defines its own. */
struct _HW_DEVICE_EXTENSION;

typedef VOID (STREAMAPI *PHW_RECEIVE_DEVICE_SRB)(PHW_STREAM_REQUEST_BLOCK SRB);
typedef VOID (STREAMAPI *PHW_CANCEL_SRB)(PHW_STREAM_REQUEST_BLOCK SRB);
typedef VOID (STREAMAPI *PHW_REQUEST_TIMEOUT_HANDLER)(
    PHW_STREAM_REQUEST_BLOCK SRB);
typedef BOOLEAN (STREAMAPI *PHW_INTERRUPT)(PVOID DeviceExtension);
typedef VOID (STREAMAPI *PHW_RECEIVE_STREAM_DATA_SRB)(
    PHW_STREAM_REQUEST_BLOCK SRB);
typedef VOID (STREAMAPI *PHW_RECEIVE_STREAM_CONTROL_SRB)(
    PHW_STREAM_REQUEST_BLOCK SRB);
typedef NTSTATUS (STREAMAPI *PHW_EVENT_ROUTINE)(
    PHW_EVENT_DESCRIPTOR EventDescriptor);
typedef VOID (STREAMAPI *PHW_CLOCK_FUNCTION)(PHW_TIME_CONTEXT HwTimeContext);

/* CommandData of a property request. */
typedef struct _STREAM_PROPERTY_DESCRIPTOR {
    PKSPROPERTY Property;
    ULONG PropertySetID; /* index of the set in the driver's table */
    PVOID PropertyInfo;
    ULONG PropertyInputSize;
    ULONG PropertyOutputSize;
} STREAM_PROPERTY_DESCRIPTOR, *PSTREAM_PROPERTY_DESCRIPTOR;
VEX_PUBLISHED_SIZE32(STREAM_PROPERTY_DESCRIPTOR, 20);

/* CommandData of SRB_GET_DATA_INTERSECTION. */
typedef struct _STREAM_DATA_INTERSECT_INFO {
    ULONG StreamNumber;
    PKSDATARANGE DataRange;
    PVOID DataFormatBuffer;
    ULONG SizeOfDataFormatBuffer;
} STREAM_DATA_INTERSECT_INFO, *PSTREAM_DATA_INTERSECT_INFO;
VEX_PUBLISHED_SIZE32(STREAM_DATA_INTERSECT_INFO, 16);

typedef struct _STREAM_TIME_REFERENCE {
    STREAM_TIMESTAMP CurrentOnboardClockValue;
    LARGE_INTEGER OnboardClockFrequency;
    LARGE_INTEGER CurrentSystemTime;
    ULONG Reserved[2];
} STREAM_TIME_REFERENCE, *PSTREAM_TIME_REFERENCE;
VEX_PUBLISHED_SIZE32(STREAM_TIME_REFERENCE, 32);

/* --- The stream catalogue returned at SRB_GET_STREAM_INFO. --- */

typedef struct _HW_STREAM_HEADER {
    ULONG NumberOfStreams;
    ULONG SizeOfHwStreamInformation;
    ULONG NumDevPropArrayEntries;
    PKSPROPERTY_SET DevicePropertiesArray;
    ULONG NumDevEventArrayEntries;
    PKSEVENT_SET DeviceEventsArray;
    PKSTOPOLOGY Topology;
    PHW_EVENT_ROUTINE DeviceEventRoutine;
    ULONG Reserved[2];
} HW_STREAM_HEADER, *PHW_STREAM_HEADER;
VEX_PUBLISHED_SIZE32(HW_STREAM_HEADER, 40);

typedef struct _HW_STREAM_INFORMATION {
    ULONG NumberOfPossibleInstances;
    KSPIN_DATAFLOW DataFlow;
    BOOLEAN DataAccessible;
    ULONG NumberOfFormatArrayEntries;
    PKSDATAFORMAT *StreamFormatsArray;
    PVOID ClassReserved[4];
    ULONG NumStreamPropArrayEntries;
    PKSPROPERTY_SET StreamPropertiesArray;
    ULONG NumStreamEventArrayEntries;
    PKSEVENT_SET StreamEventsArray;
    GUID *Category;
    GUID *Name;
    ULONG MediumsCount;
    const KSPIN_MEDIUM *Mediums;
    BOOLEAN BridgeStream;
    ULONG Reserved[2];
} HW_STREAM_INFORMATION, *PHW_STREAM_INFORMATION;
VEX_PUBLISHED_SIZE32(HW_STREAM_INFORMATION, 80);

/* The header followed by NumberOfStreams stream entries. */
typedef struct _HW_STREAM_DESCRIPTOR {
    HW_STREAM_HEADER StreamHeader;
    HW_STREAM_INFORMATION StreamInfo;
} HW_STREAM_DESCRIPTOR, *PHW_STREAM_DESCRIPTOR;
VEX_PUBLISHED_SIZE32(HW_STREAM_DESCRIPTOR, 120);

/* --- Clocks. --- */

typedef enum {
    TIME_GET_STREAM_TIME,
    TIME_READ_ONBOARD_CLOCK,
    TIME_SET_ONBOARD_CLOCK
} TIME_FUNCTION;

struct _HW_TIME_CONTEXT {
    struct _HW_DEVICE_EXTENSION *HwDeviceExtension;
    struct _HW_STREAM_OBJECT *HwStreamObject;
    TIME_FUNCTION Function;
    ULONGLONG Time;       /* out: the clock's time, 100 ns units */
    ULONGLONG SystemTime; /* out: the system time read with it */
};
VEX_PUBLISHED_SIZE32(HW_TIME_CONTEXT, 32);

#define CLOCK_SUPPORT_CAN_SET_ONBOARD_CLOCK  0x00000001
#define CLOCK_SUPPORT_CAN_READ_ONBOARD_CLOCK 0x00000002
#define CLOCK_SUPPORT_CAN_RETURN_STREAM_TIME 0x00000004

typedef struct _HW_CLOCK_OBJECT {
    PHW_CLOCK_FUNCTION HwClockFunction;
    ULONG ClockSupportFlags;
    ULONG Reserved[2];
} HW_CLOCK_OBJECT, *PHW_CLOCK_OBJECT;
VEX_PUBLISHED_SIZE32(HW_CLOCK_OBJECT, 16);

/* --- Streams and requests. --- */

/* One open stream: allocated by the host, completed by the driver. */
struct _HW_STREAM_OBJECT {
    ULONG SizeOfThisPacket;
    ULONG StreamNumber;
    PVOID HwStreamExtension;
    PHW_RECEIVE_STREAM_DATA_SRB ReceiveDataPacket;
    PHW_RECEIVE_STREAM_CONTROL_SRB ReceiveControlPacket;
    HW_CLOCK_OBJECT HwClockObject;
    BOOLEAN Dma;
    BOOLEAN Pio;
    PVOID HwDeviceExtension;
    ULONG StreamHeaderMediaSpecific; /* bytes of extended header per buffer */
    ULONG StreamHeaderWorkspace;
    BOOLEAN Allocator;
    PHW_EVENT_ROUTINE HwEventRoutine;
    ULONG Reserved[2];
};
VEX_PUBLISHED_SIZE32(HW_STREAM_OBJECT, 68);

struct _HW_STREAM_REQUEST_BLOCK {
    ULONG SizeOfThisPacket;
    SRB_COMMAND Command;
    NTSTATUS Status;
    PHW_STREAM_OBJECT StreamObject;
    PVOID HwDeviceExtension;
    PVOID SRBExtension; /* the per-request area the driver registered */
    union _CommandData {
        PKSSTREAM_HEADER DataBufferArray;
        PHW_STREAM_DESCRIPTOR StreamBuffer;
        KSSTATE StreamState;
        PSTREAM_TIME_REFERENCE TimeReference;
        PSTREAM_PROPERTY_DESCRIPTOR PropertyInfo;
        PKSDATAFORMAT OpenFormat;
        struct _PORT_CONFIGURATION_INFORMATION *ConfigInfo;
        HANDLE MasterClockHandle;
        DEVICE_POWER_STATE DeviceState;
        PSTREAM_DATA_INTERSECT_INFO IntersectInfo;
    } CommandData;
    ULONG NumberOfBuffers;
    ULONG TimeoutCounter;  /* seconds left; the host counts it down */
    ULONG TimeoutOriginal; /* seconds the request may take */
    struct _HW_STREAM_REQUEST_BLOCK *NextSRB;
    PIRP Irp;
    ULONG Flags;
    PVOID HwInstanceExtension;
    union {
        ULONG NumberOfBytesToTransfer;
        ULONG ActualBytesTransferred;
    };
    PKSSCATTER_GATHER ScatterGatherBuffer;
    ULONG NumberOfPhysicalPages;
    ULONG NumberOfScatterGatherElements;
    ULONG Reserved[1];
};
VEX_PUBLISHED_SIZE32(HW_STREAM_REQUEST_BLOCK, 76);

/* An event being enabled or disabled on a stream or the device. */
struct _HW_EVENT_DESCRIPTOR {
    BOOLEAN Enable; /* TRUE to enable, FALSE to disable */
    PKSEVENT_ENTRY EventEntry;
    PKSEVENTDATA EventData;
    union {
        struct _HW_STREAM_OBJECT *StreamObject;
        struct _HW_DEVICE_EXTENSION *DeviceExtension;
    };
    ULONG EnableEventSetIndex;
    PVOID HwInstanceExtension;
    ULONG Reserved;
};
VEX_PUBLISHED_SIZE32(HW_EVENT_DESCRIPTOR, 28);

/* --- Registration. --- */

typedef struct _HW_INITIALIZATION_DATA {
    ULONG HwInitializationDataSize;
    PHW_INTERRUPT HwInterrupt;
    PHW_RECEIVE_DEVICE_SRB HwReceivePacket;
    PHW_CANCEL_SRB HwCancelPacket;
    PHW_REQUEST_TIMEOUT_HANDLER HwRequestTimeoutHandler;
    ULONG DeviceExtensionSize;
    ULONG PerRequestExtensionSize;
    ULONG PerStreamExtensionSize;
    ULONG FilterInstanceExtensionSize;
    BOOLEAN BusMasterDMA;
    BOOLEAN Dma24BitAddresses;
    ULONG BufferAlignment;
    BOOLEAN TurnOffSynchronization; /* TRUE: the driver serialises itself */
    ULONG DmaBufferSize;
    ULONG NumNameExtensions;
    PWCHAR *NameExtensionArray;
} HW_INITIALIZATION_DATA, *PHW_INITIALIZATION_DATA;
VEX_PUBLISHED_SIZE32(HW_INITIALIZATION_DATA, 60);

/* --- Notifications to the host. --- */

typedef enum _STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE {
    ReadyForNextDeviceRequest = 0,
    DeviceRequestComplete, /* then: the SRB */
    SignalMultipleDeviceEvents,
    SignalDeviceEvent,
    DeleteDeviceEvent,
    DeviceNotificationMaximum
} STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE;

typedef enum _STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE {
    ReadyForNextStreamDataRequest = 1,
    ReadyForNextStreamControlRequest,
    StreamRequestComplete,      /* then: the SRB */
    SignalMultipleStreamEvents, /* then: const GUID *EventSet, ULONG EventId */
    SignalStreamEvent,
    DeleteStreamEvent,
    StreamNotificationMaximum
} STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE;

VEX_EXTERN_C_BEGIN

/* Argument1 and Argument2 are the driver object and registry path of
 * DriverEntry. */
NTSYSAPI NTSTATUS STREAMAPI StreamClassRegisterAdapter(
    PVOID Argument1, PVOID Argument2,
    PHW_INITIALIZATION_DATA HwInitializationData);
#define StreamClassRegisterMinidriver StreamClassRegisterAdapter

NTSYSAPI VOID STREAMAPI StreamClassDeviceNotification(
    STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE NotificationType,
    PVOID HwDeviceExtension, ...);

NTSYSAPI VOID STREAMAPI StreamClassStreamNotification(
    STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE NotificationType,
    PHW_STREAM_OBJECT StreamObject, ...);

/* Registers a filter whose pins the host does not expose as KS pins:
 * PinDirection[i] is TRUE for an output pin; MediumList gives each pin's
 * medium; CategoryList may be null. */
NTSYSAPI NTSTATUS STREAMAPI StreamClassRegisterFilterWithNoKSPins(
    PDEVICE_OBJECT PhysicalDeviceObject, const GUID *InterfaceClassGUID,
    ULONG PinCount, BOOL *PinDirection, KSPIN_MEDIUM *MediumList,
    GUID *CategoryList);

/* Fills TimeContext->Time and ->SystemTime from the master clock. */
NTSYSAPI VOID STREAMAPI StreamClassQueryMasterClockSync(
    HANDLE MasterClockHandle, PHW_TIME_CONTEXT TimeContext);

VEX_EXTERN_C_END

#endif
