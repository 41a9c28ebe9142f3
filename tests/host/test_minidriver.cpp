// The host's test minidriver: kernel-mode code that does what each
// request's order asks, including what a correct driver must not do.
#include "tests/host/test_minidriver.h"

// Simulates a stream class minidriver whose behaviour is scripted through one shared control
// block. DriverEntry registers the callbacks, and device requests then reach TestReceivePacket,
// which handles start-up, power and stream opening itself and passes requests that carry an order
// to CompleteAsOrdered. OpenStream installs the two per-stream callbacks, which complete through
// the stream notification instead of the device one. Requests held back on purpose are finished
// later by the cancel or time-out callback, which reads the same order again. Settings must be in
// the control block before the step that reads them, and what the callbacks observe is written
// back there.
#define TEST_POOL_TAG 0x206D6457 /* "Wdm " */

// Declaring it first gives the definition below C linkage, so the test can find it with dlsym
// under its plain name.
extern "C" VEX_EXPORT TEST_CONTROL TestMinidriverControl;
TEST_CONTROL TestMinidriverControl;

namespace {

TEST_CONTROL& Control = TestMinidriverControl;

// Padded to exactly TEST_STREAM_EXTENSION_SIZE bytes, the size DriverEntry registers, so the zero
// check in OpenStream covers the whole extension.
struct TEST_STREAM {
    HANDLE MasterClock;
    UCHAR Padding[TEST_STREAM_EXTENSION_SIZE - sizeof(HANDLE)];
};

struct TEST_DEVICE {
    KSPIN_LOCK Lock;
    ULONG Initialised;
    UCHAR Padding[40];
};

VEX_DEFINE_GUID(TestMediumGuid, 0x1A2B3C4D, 0x0001, 0x0002, 3, 4, 5, 6, 7, 8, 9, 10);
VEX_DEFINE_GUID(TestPinCategory, 0x1A2B3C4D, 0x0003, 0x0004, 1, 1, 2, 3, 5, 8, 13, 21);

// Only the entries RegisterFilters fills in get a medium; the others stay zero. These arrays run
// parallel to the direction arrays, one element per pin.
KSPIN_MEDIUM RouterMediums[3] = {{}, {}, {}};
BOOL RouterPinDirection[3] = {FALSE, FALSE, TRUE};
KSPIN_MEDIUM CaptureMediums[2] = {{}, {}};
BOOL CapturePinDirection[2] = {TRUE, FALSE};
GUID CapturePinCategories[2] = {TestPinCategory, GUID_NULL};

void Complete(PHW_STREAM_REQUEST_BLOCK Srb)
{
    StreamClassDeviceNotification(DeviceRequestComplete, Srb->HwDeviceExtension, Srb);
}

void Log(ULONG Command)
{
    // The increment hands each caller its own slot even when requests arrive at once. The count
    // keeps rising after the log is full: the 513th command gets index 512, is counted but not
    // stored, so readers must cap the count at TEST_COMMAND_LOG_SIZE.
    const LONG Index = InterlockedIncrement(&Control.CommandCount) - 1;
    if (Index < TEST_COMMAND_LOG_SIZE)
        WriteULongNoFence(&Control.Commands[Index], Command);
}

BOOLEAN IsZero(const void* Memory, ULONG Length)
{
    const UCHAR* Bytes = static_cast<const UCHAR*>(Memory);
    for (ULONG i = 0; i < Length; ++i) {
        if (Bytes[i] != 0)
            return FALSE;
    }
    return TRUE;
}

// The requests whose CommandData is the host's, not a TEST_ORDER.
BOOLEAN CarriesNoOrder(PHW_STREAM_REQUEST_BLOCK Srb)
{
    // Stream requests are ruled out by their flag, whatever their command, because their
    // CommandData holds headers, states or clocks. Reading it as an order would interpret host
    // data as a TEST_ORDER.
    const SRB_COMMAND Command = Srb->Command;
    return (Srb->Flags & SRB_HW_FLAGS_STREAM_REQUEST) != 0 || Command == SRB_INITIALIZE_DEVICE ||
           Command == SRB_INITIALIZATION_COMPLETE || Command == SRB_GET_STREAM_INFO ||
           Command == SRB_UNINITIALIZE_DEVICE || Command == SRB_CHANGE_POWER_STATE ||
           Command == SRB_OPEN_STREAM || Command == SRB_CLOSE_STREAM;
}

// Returns null both for requests that carry host data and for requests sent with a null pointer.
// The order is not copied, and the cancel and time-out callbacks read it again, so it must outlive
// the request.
const TEST_ORDER* OrderOf(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (CarriesNoOrder(Srb))
        return nullptr;
    return reinterpret_cast<const TEST_ORDER*>(Srb->CommandData.PropertyInfo);
}

void CompleteStreamRequest(PHW_STREAM_REQUEST_BLOCK Srb)
{
    StreamClassStreamNotification(StreamRequestComplete, Srb->StreamObject, Srb);
}

VOID NTAPI Linger(PVOID)
{
    LARGE_INTEGER Interval;
    // A negative interval is relative to now, in units of 100 ns.
    Interval.QuadPart = -10000; /* 1 ms */
    while (ReadLongNoFence(&Control.KeepThreadRunning) != 0)
        KeDelayExecutionThread(KernelMode, FALSE, &Interval);
}

VOID NTAPI CompleteFromThread(PVOID Context)
{
    Complete(static_cast<PHW_STREAM_REQUEST_BLOCK>(Context));
}

void StartThread(PKSTART_ROUTINE Routine, PVOID Context)
{
    HANDLE Thread;
    // Closing the handle only drops the reference to the thread, which keeps running. When
    // creation fails nothing is started and the caller is not told.
    if (NT_SUCCESS(PsCreateSystemThread(&Thread, 0, nullptr, nullptr, nullptr, Routine, Context)))
        ZwClose(Thread);
}

void Initialize(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PPORT_CONFIGURATION_INFORMATION Config = Srb->CommandData.ConfigInfo;
    // Copied before StreamDescriptorSize is changed below, so the test sees what the host passed
    // in. RegisterFilters later takes the physical device object from this copy, so it depends on
    // this request having come first.
    Control.ConfigSeen = *Config;
    TEST_DEVICE* Device = static_cast<TEST_DEVICE*>(Srb->HwDeviceExtension);
    // The zero check has to precede the writes to the lock and Initialised, which would make the
    // extension look dirty.
    if (Config->HwDeviceExtension != Device || !IsZero(Device, sizeof *Device))
        InterlockedIncrement(&Control.DirtyExtension);
    KeInitializeSpinLock(&Device->Lock);
    Device->Initialised = 1;
    Config->StreamDescriptorSize = Control.StreamDescriptorSize;
    if (Control.StartLingeringThread)
        StartThread(Linger, nullptr);
    Srb->Status = Control.InitializeStatus;
}

void RegisterFilters(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PDEVICE_OBJECT Pdo = Control.ConfigSeen.PhysicalDeviceObject;
    RouterMediums[2].Set = TestMediumGuid;
    CaptureMediums[1].Set = TestMediumGuid;
    CaptureMediums[1].Id = 7;
    // The results are kept for the test only; the request itself succeeds even if a registration
    // fails.
    Control.FilterStatus[0] = StreamClassRegisterFilterWithNoKSPins(
        Pdo, &KSCATEGORY_CROSSBAR, 3, RouterPinDirection, RouterMediums, nullptr);
    Control.FilterStatus[1] = StreamClassRegisterFilterWithNoKSPins(
        Pdo, &KSCATEGORY_CAPTURE, 2, CapturePinDirection, CaptureMediums, CapturePinCategories);
    Srb->Status = STATUS_SUCCESS;
}

void FillCatalogue(PHW_STREAM_REQUEST_BLOCK Srb)
{
    UCHAR* Buffer = reinterpret_cast<UCHAR*>(Srb->CommandData.StreamBuffer);
    const ULONG Size = Control.StreamDescriptorSize;
    // A null buffer counts as dirty too, and the short circuit keeps IsZero from reading it.
    // Otherwise the buffer must hold StreamDescriptorSize bytes, the size Initialize reported.
    if (Buffer == nullptr || !IsZero(Buffer, Size))
        InterlockedIncrement(&Control.DirtyCatalogueBuffer);
    // The pattern depends on the offset, so shifted or truncated data shows up: bytes 0, 1 and 2
    // become 0x5A, 0x5B and 0x58.
    for (ULONG i = 0; Buffer != nullptr && i < Size; ++i)
        Buffer[i] = TEST_CATALOGUE_BYTE(i);
    Srb->ActualBytesTransferred = Size;
    Srb->Status = STATUS_SUCCESS;
}

VOID STREAMAPI TestReceiveControl(PHW_STREAM_REQUEST_BLOCK Srb)
{
    TEST_STREAM* Stream = static_cast<TEST_STREAM*>(Srb->StreamObject->HwStreamExtension);
    Srb->Status = STATUS_SUCCESS;
    switch (Srb->Command) {
    case SRB_SET_STREAM_STATE:
        Control.LastState = Srb->CommandData.StreamState;
        break;
    case SRB_INDICATE_MASTER_CLOCK:
        // Kept in the stream's own extension, where Stamp looks for it on later reads. A null
        // handle turns stamping off again.
        Stream->MasterClock = Srb->CommandData.MasterClockHandle;
        break;
    default:
        Srb->Status = STATUS_NOT_IMPLEMENTED;
        break;
    }
    CompleteStreamRequest(Srb);
}

// Stamps a read with the master clock's time, when the stream has a clock.
void Stamp(PHW_STREAM_REQUEST_BLOCK Srb, PKSSTREAM_HEADER Header)
{
    TEST_STREAM* Stream = static_cast<TEST_STREAM*>(Srb->StreamObject->HwStreamExtension);
    if (Stream->MasterClock == nullptr)
        return;
    HW_TIME_CONTEXT Time;
    RtlZeroMemory(&Time, sizeof Time);
    Time.HwDeviceExtension = static_cast<struct _HW_DEVICE_EXTENSION*>(Srb->HwDeviceExtension);
    Time.HwStreamObject = Srb->StreamObject;
    Time.Function = TIME_GET_STREAM_TIME;
    // The synchronous query leaves its answer in Time before returning, so the fields can be used
    // at once.
    StreamClassQueryMasterClockSync(Stream->MasterClock, &Time);
    Header->PresentationTime.Time = static_cast<LONGLONG>(Time.Time);
    // Or-ed in so that option flags already set in the header survive.
    Header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    Control.ClockSystemTimeSeen = static_cast<LONGLONG>(Time.SystemTime);
}

VOID STREAMAPI TestReceiveData(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PKSSTREAM_HEADER Header = Srb->CommandData.DataBufferArray;
    UCHAR* Buffer = static_cast<UCHAR*>(MmGetMdlVirtualAddress(Srb->Irp->MdlAddress));
    // The extended header lies directly behind the stream header, hence Header + 1. Its size is
    // the one OpenStream announced in StreamHeaderMediaSpecific.
    if (Srb->SRBExtension == nullptr || !IsZero(Srb->SRBExtension, TEST_REQUEST_AREA_SIZE) ||
        !IsZero(Header + 1, TEST_EXTENDED_HEADER_SIZE))
        InterlockedIncrement(&Control.DirtyDataRequests);
    // Leaves the area dirty so that reuse without clearing is caught by the check above on a later
    // request.
    if (Srb->SRBExtension != nullptr)
        RtlFillMemory(Srb->SRBExtension, TEST_REQUEST_AREA_SIZE, 0xFF);
    if (Srb->Command == SRB_READ_DATA) {
        // Fills the whole frame, so DataUsed equals FrameExtent. The bytes start 0xC3, 0xC2, 0xC1.
        for (ULONG i = 0; i < Header->FrameExtent; ++i)
            Buffer[i] = TEST_DATA_BYTE(i);
        Header->DataUsed = Header->FrameExtent;
        RtlFillMemory(Header + 1, TEST_EXTENDED_HEADER_SIZE, 0xE7);
        Stamp(Srb, Header);
    } else {
        Control.WrittenBytes = Header->DataUsed;
        // Only the first 8 bytes are kept, while WrittenBytes holds the full length: a 100-byte
        // write records 100 and its first 8 bytes.
        for (ULONG i = 0; i < Header->DataUsed && i < sizeof Control.WrittenSeen; ++i)
            Control.WrittenSeen[i] = Buffer[i];
    }
    Srb->Status = STATUS_SUCCESS;
    switch (ReadLongNoFence(&Control.DataCompletion)) {
    // The request stays pending until TestCancelPacket replaces the success status with
    // STATUS_CANCELLED and completes it.
    case TestDataOnCancel:
        break;
    case TestDataWrongStreamObject:
        // The control block's address stands in for the stream object, so the notification names
        // an object that does not belong to the request.
        StreamClassStreamNotification(StreamRequestComplete,
                                      reinterpret_cast<PHW_STREAM_OBJECT>(&Control), Srb);
        break;
    case TestDataAsDeviceRequest:
        Complete(Srb);
        break;
    default:
        CompleteStreamRequest(Srb);
        break;
    }
}

void OpenStream(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PHW_STREAM_OBJECT Object = Srb->StreamObject;
    Control.StreamNumberSeen = Object->StreamNumber;
    if (Object->HwDeviceExtension != Srb->HwDeviceExtension ||
        !IsZero(Object->HwStreamExtension, TEST_STREAM_EXTENSION_SIZE))
        InterlockedIncrement(&Control.DirtyStreamExtension);
    // Clears the extension even if the check found it dirty, so MasterClock starts null and Stamp
    // does not use a stray handle.
    RtlFillMemory(Object->HwStreamExtension, TEST_STREAM_EXTENSION_SIZE, 0);
    const UCHAR* Format = reinterpret_cast<const UCHAR*>(Srb->CommandData.OpenFormat);
    Control.FormatSizeSeen = Srb->CommandData.OpenFormat->FormatSize;
    // Reads the last byte FormatSize claims, at index 87 for a size of 88, which shows whether the
    // format arrived in full. FormatSize must be at least 1.
    Control.LastFormatByte = Format[Control.FormatSizeSeen - 1];
    Srb->Status = Control.OpenStatus;
    // The callbacks are installed only for a successful open, and a test can suppress them to
    // present a stream that has none.
    if (NT_SUCCESS(Srb->Status) && !Control.OpenWithoutCallbacks) {
        Object->ReceiveDataPacket = TestReceiveData;
        Object->ReceiveControlPacket = TestReceiveControl;
        Object->StreamHeaderMediaSpecific = TEST_EXTENDED_HEADER_SIZE;
    }
}

// Completes an order request the way it asks.
void CompleteAsOrdered(PHW_STREAM_REQUEST_BLOCK Srb, const TEST_ORDER* Order)
{
    WriteULongNoFence(&Control.TimeoutOriginalSeen, Srb->TimeoutOriginal);
    WriteULongNoFence(&Control.TimeoutCounterSeen, ReadULongNoFence(&Srb->TimeoutCounter));
    // With LeaveStatus set, the request completes with whatever status it already had.
    if (!Order->LeaveStatus)
        Srb->Status = Order->Status;
    Srb->ActualBytesTransferred = Order->Bytes;
    // Fetched before completing, because the request belongs to the host again afterwards and the
    // normal case still needs the lock.
    TEST_DEVICE* Device = static_cast<TEST_DEVICE*>(Srb->HwDeviceExtension);
    KIRQL OldIrql;
    switch (Order->How) {
    case TestCompleteNormally:
        Complete(Srb);
        // Like a dispatch loop looking for the next request: the extension
        // is still in use after the completion.
        KeAcquireSpinLock(&Device->Lock, &OldIrql);
        KeReleaseSpinLock(&Device->Lock, OldIrql);
        break;
    case TestCompleteTwice:
        Complete(Srb);
        Complete(Srb);
        break;
    // These three return with the request pending. The cancel and time-out callbacks compare How
    // to decide whether it is theirs to complete; TestCompleteNever matches neither.
    case TestCompleteNever:
    case TestCompleteOnCancel:
    case TestCompleteOnTimeout:
        break;
    case TestCompleteOnThread:
        StartThread(CompleteFromThread, Srb);
        break;
    case TestCompleteUnderSpinLock:
        KeAcquireSpinLock(&Device->Lock, &OldIrql);
        Complete(Srb);
        KeReleaseSpinLock(&Device->Lock, OldIrql);
        break;
    case TestCompleteAtApcLevel:
    case TestCompleteAtDispatchLevel:
        KeRaiseIrql(Order->How == TestCompleteAtApcLevel ? APC_LEVEL : DISPATCH_LEVEL, &OldIrql);
        Complete(Srb);
        KeLowerIrql(OldIrql);
        break;
    case TestCompleteWrongExtension:
        StreamClassDeviceNotification(DeviceRequestComplete, &Control, Srb);
        break;
    case TestCompleteAsStreamRequest:
        StreamClassStreamNotification(StreamRequestComplete, Srb->StreamObject, Srb);
        break;
    case TestCompleteForeignSrb: {
        // Lives on the stack and was never issued by the host. The real request is completed after
        // it, so it does not stay pending.
        HW_STREAM_REQUEST_BLOCK Foreign;
        RtlZeroMemory(&Foreign, sizeof Foreign);
        Foreign.HwDeviceExtension = Srb->HwDeviceExtension;
        Complete(&Foreign);
        Complete(Srb);
        break;
    }
    case TestNotifyUnsupported:
        StreamClassDeviceNotification(ReadyForNextDeviceRequest, Srb->HwDeviceExtension);
        Complete(Srb);
        break;
    case TestCompleteWritingPastArea:
        // The area's valid indexes are 0 to 47, so this touches the first byte behind it.
        static_cast<PUCHAR>(Srb->SRBExtension)[TEST_REQUEST_AREA_SIZE] = 0;
        Complete(Srb);
        break;
    case TestCompleteWritingBeforeArea:
        static_cast<PUCHAR>(Srb->SRBExtension)[-1] = 0;
        Complete(Srb);
        break;
    }
}

VOID STREAMAPI TestReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    Log(Srb->Command);
    if (Srb->SRBExtension == nullptr || !IsZero(Srb->SRBExtension, TEST_REQUEST_AREA_SIZE))
        InterlockedIncrement(&Control.DirtyRequestAreas);
    if (Srb->SRBExtension != nullptr)
        RtlFillMemory(Srb->SRBExtension, TEST_REQUEST_AREA_SIZE, 0xFF);

    switch (Srb->Command) {
    case SRB_INITIALIZE_DEVICE:
        Initialize(Srb);
        break;
    case SRB_INITIALIZATION_COMPLETE:
        RegisterFilters(Srb);
        break;
    case SRB_GET_STREAM_INFO:
        FillCatalogue(Srb);
        break;
    case SRB_CHANGE_POWER_STATE:
        Control.LastPowerState = Srb->CommandData.DeviceState;
        Srb->Status = STATUS_SUCCESS;
        break;
    case SRB_UNINITIALIZE_DEVICE:
        Srb->Status = STATUS_SUCCESS;
        break;
    case SRB_OPEN_STREAM:
        OpenStream(Srb);
        break;
    case SRB_CLOSE_STREAM:
        InterlockedIncrement(&Control.StreamsClosed);
        Srb->Status = STATUS_SUCCESS;
        break;
    default:
        // An order completes the request in its own way, or not at all, so this path returns
        // before the shared Complete below, which would complete it a second time.
        if (const TEST_ORDER* Order = OrderOf(Srb)) {
            CompleteAsOrdered(Srb, Order);
            return;
        }
        Srb->Status = STATUS_SUCCESS;
        break;
    }
    Complete(Srb);
}

VOID STREAMAPI TestCancelPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    InterlockedIncrement(&Control.CancelCalls);
    // Held stream requests carry no order, so they are completed here on the flag alone. A device
    // request is completed only if its order waits for cancellation; otherwise the call is just
    // counted.
    if ((Srb->Flags & SRB_HW_FLAGS_STREAM_REQUEST) != 0) {
        Srb->Status = STATUS_CANCELLED;
        CompleteStreamRequest(Srb);
        return;
    }
    const TEST_ORDER* Order = OrderOf(Srb);
    if (Order != nullptr && Order->How == TestCompleteOnCancel) {
        Srb->Status = STATUS_CANCELLED;
        Complete(Srb);
    }
}

VOID STREAMAPI TestTimeoutPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    InterlockedIncrement(&Control.TimeoutCalls);
    const TEST_ORDER* Order = OrderOf(Srb);
    // Restores the full countdown. This comes before the completion below, after which the request
    // must not be touched.
    if (Order != nullptr && Order->RearmOnTimeout)
        WriteULongNoFence(&Srb->TimeoutCounter, Srb->TimeoutOriginal);
    if (Order != nullptr && Order->How == TestCompleteOnTimeout)
        Complete(Srb);
}

}  // namespace

extern "C" VEX_EXPORT NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject,
                                                 PUNICODE_STRING RegistryPath)
{
    HW_INITIALIZATION_DATA Data;
    RtlZeroMemory(&Data, sizeof Data);
    Data.HwInitializationDataSize = sizeof Data;
    Data.HwReceivePacket = TestReceivePacket;
    Data.HwCancelPacket = TestCancelPacket;
    Data.HwRequestTimeoutHandler = TestTimeoutPacket;
    Data.DeviceExtensionSize = sizeof(TEST_DEVICE);
    Data.PerRequestExtensionSize = TEST_REQUEST_AREA_SIZE;
    Data.PerStreamExtensionSize = TEST_STREAM_EXTENSION_SIZE;
    Data.BufferAlignment = 3;
    // With synchronization off, the class driver does not serialize calls into the module, so
    // callbacks may overlap; the counters they share are therefore raised with interlocked
    // operations.
    Data.TurnOffSynchronization = TRUE;
    // Runs after the defaults are set, so a test can override any field before registration.
    if (Control.EditRegistration != nullptr)
        Control.EditRegistration(&Data);
    // The block is not freed here; its address is stored so the test can identify it.
    if (Control.LeakInDriverEntry != 0)
        Control.LeakedBlock =
            ExAllocatePoolWithTag(NonPagedPool, Control.LeakInDriverEntry, TEST_POOL_TAG);
    return StreamClassRegisterAdapter(DriverObject, RegistryPath, &Data);
}
