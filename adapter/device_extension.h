// The adapter-wide record, allocated zero-filled by the host for each board.
#ifndef VEXCAP_ADAPTER_DEVICE_EXTENSION_H
#define VEXCAP_ADAPTER_DEVICE_EXTENSION_H

#include "platform/kernel.h"
#include "platform/stream_class.h"
#include "platform/ksmedia.h"
#include "decoder/i2c_script.h"

class Device;
struct _STREAM_EXTENSION;

// The decoder's video-port ID before a client sets one.
#define VIDEO_PORT_ID_NONE 0xFFFFFFFF

typedef struct _HW_DEVICE_EXTENSION {
    PDEVICE_OBJECT PhysicalDeviceObject;
    alignas(CI2CScript) UCHAR I2cScriptStorage[sizeof(CI2CScript)];
    CI2CScript *I2cScript;
    ULONG I2cAddress;  // 8-bit form, 0 while none is configured
    LONG PartId;
    LONG PartRev;
    Device *BoardDevice;
    ULONG OpenStreamCount;
    ULONG VideoPortId;
    ULONG DDrawHandle;
    HANDLE Ring0VideoPortHandle;
    HANDLE Ring0DirectDrawHandle;
    ULONG SurfaceLost;
    KS_TVTUNER_CHANGE_INFO TunerChangeInfo;
    ULONG TunerChangePending;
    PHW_STREAM_REQUEST_BLOCK HeldTunerSrb;
    ULONG VbiInfoChanged;
    LIST_ENTRY AdapterSrbQueue;
    KSPIN_LOCK AdapterSpinLock;
    ULONG AdapterBusy;
    struct _STREAM_EXTENSION *VideoPortStream;
    struct _STREAM_EXTENSION *CaptureStream;
    struct _STREAM_EXTENSION *VbiCaptureStream;
    // DirectDraw notifications running now, which may use any stream; a
    // closing stream waits for them.
    LONG CallbacksRunning;
} HW_DEVICE_EXTENSION, *PHW_DEVICE_EXTENSION;

#endif
