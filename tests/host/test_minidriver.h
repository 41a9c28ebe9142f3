/*
 * A minidriver module for testing the host: it registers like a capture
 * minidriver and completes each request the way the request's order says.
 * The test reaches its control block, TestMinidriverControl, through the
 * module's exports.
 */
#ifndef VEX_TESTS_HOST_TEST_MINIDRIVER_H
#define VEX_TESTS_HOST_TEST_MINIDRIVER_H

#include "platform/kernel.h"
#include "platform/stream_class.h"

/* Bytes of the per-request area and the stream extension the module
 * registers, and of the extended header after each stream header. */
#define TEST_REQUEST_AREA_SIZE 48
#define TEST_STREAM_EXTENSION_SIZE 64
#define TEST_EXTENDED_HEADER_SIZE 16
#define TEST_COMMAND_LOG_SIZE 512

/* How the module completes a request whose CommandData is a TEST_ORDER. */
typedef enum _TEST_COMPLETION {
    TestCompleteNormally,        /* inside HwReceivePacket */
    TestCompleteTwice,
    TestCompleteNever,
    TestCompleteOnCancel,        /* held until HwCancelPacket completes it */
    TestCompleteOnTimeout,       /* held until HwRequestTimeoutHandler completes it */
    TestCompleteOnThread,        /* by a system thread of the module */
    TestCompleteUnderSpinLock,
    TestCompleteAtApcLevel,
    TestCompleteAtDispatchLevel, /* raised without a spin lock */
    TestCompleteWrongExtension,
    TestCompleteAsStreamRequest,
    TestCompleteForeignSrb,      /* an SRB of its own first, then this one */
    TestNotifyUnsupported,       /* ReadyForNextDeviceRequest first */
    TestCompleteWritingPastArea, /* a byte past the per-request area first */
    TestCompleteWritingBeforeArea /* a byte before the per-request area first */
} TEST_COMPLETION;

/* How the module completes data requests. */
typedef enum _TEST_DATA_COMPLETION {
    TestDataNormally,            /* StreamRequestComplete inside the callback */
    TestDataOnCancel,            /* held until HwCancelPacket completes it */
    TestDataWrongStreamObject,
    TestDataAsDeviceRequest
} TEST_DATA_COMPLETION;

/* Any request other than the start-up, tear-down and power requests
 * carries one of these in CommandData (or nothing: complete normally). */
typedef struct _TEST_ORDER {
    TEST_COMPLETION How;
    NTSTATUS Status;
    ULONG Bytes;
    BOOLEAN LeaveStatus;    /* do not write Status */
    BOOLEAN RearmOnTimeout; /* the time-out handler copies TimeoutOriginal back */
} TEST_ORDER;

typedef VOID (*TEST_EDIT_REGISTRATION)(PHW_INITIALIZATION_DATA Data);

typedef struct _TEST_CONTROL {
    /* Set by the test. */
    TEST_EDIT_REGISTRATION EditRegistration; /* applied before registering */
    ULONG LeakInDriverEntry;                 /* bytes of pool left behind */
    PVOID LeakedBlock;
    NTSTATUS InitializeStatus;
    ULONG StreamDescriptorSize;
    BOOLEAN StartLingeringThread; /* SRB_INITIALIZE_DEVICE starts a thread that */
    LONG KeepThreadRunning;       /* runs while this is not 0 */
    NTSTATUS OpenStatus;
    BOOLEAN OpenWithoutCallbacks;
    LONG DataCompletion;          /* a TEST_DATA_COMPLETION */

    /* What the module saw. */
    LONG CommandCount;
    ULONG Commands[TEST_COMMAND_LOG_SIZE];
    LONG DirtyRequestAreas;     /* per-request areas not zero on arrival */
    LONG DirtyDataRequests;     /* data requests whose per-request area or
                                   extended header was not zero on arrival */
    LONG DirtyExtension;        /* device extension not zero at initialise */
    LONG DirtyCatalogueBuffer;  /* SRB_GET_STREAM_INFO buffer not zero */
    PORT_CONFIGURATION_INFORMATION ConfigSeen;
    ULONG TimeoutOriginalSeen;  /* of the last order request */
    ULONG TimeoutCounterSeen;
    LONG TimeoutCalls;
    LONG CancelCalls;
    DEVICE_POWER_STATE LastPowerState;
    NTSTATUS FilterStatus[2];
    ULONG StreamNumberSeen;
    LONG DirtyStreamExtension;  /* not zero, or not with the adapter's */
    ULONG FormatSizeSeen;
    UCHAR LastFormatByte;
    LONG StreamsClosed;
    KSSTATE LastState;
    UCHAR WrittenSeen[8];
    ULONG WrittenBytes;
    LONGLONG ClockSystemTimeSeen;
} TEST_CONTROL;

/* The data byte at `offset` that a read fills in. */
#define TEST_DATA_BYTE(offset) ((UCHAR)(0xC3 ^ (offset)))

/* The catalogue byte at `offset` that SRB_GET_STREAM_INFO writes. */
#define TEST_CATALOGUE_BYTE(offset) ((UCHAR)(0x5A ^ (offset)))

#endif
