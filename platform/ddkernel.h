/*
 * The display driver's DirectDraw kernel interface: one entry point, DxApi,
 * that takes a function code with an input and an output record. Kernel
 * handles to DirectDraw objects, video-port capture devices and their
 * buffers, field numbers and display-event callbacks all go through it.
 * Every output record begins with the DirectDraw result, ddRVal.
 */
#ifndef VEX_PLATFORM_DDKERNEL_H
#define VEX_PLATFORM_DDKERNEL_H

#include "platform/static_guid.h"

/* --- Results. --- */

#define DD_OK 0

#define MAKE_DDHRESULT(code) ((DWORD)(0x88760000UL | (code)))
#define DDERR_GENERIC           ((DWORD)0x80004005UL)
#define DDERR_UNSUPPORTED       ((DWORD)0x80004001UL)
#define DDERR_OUTOFMEMORY       ((DWORD)0x8007000EUL)
#define DDERR_INVALIDPARAMS     ((DWORD)0x80070057UL)
#define DDERR_CURRENTLYNOTAVAIL MAKE_DDHRESULT(40)
#define DDERR_INVALIDOBJECT     MAKE_DDHRESULT(130)
#define DDERR_SURFACELOST       MAKE_DDHRESULT(450)

/* --- Function codes of DxApi. --- */

#define DD_FIRST_DXAPI                           0x500
#define DD_DXAPI_GETVERSIONNUMBER                (DD_FIRST_DXAPI + 0x00)
#define DD_DXAPI_CLOSEHANDLE                     (DD_FIRST_DXAPI + 0x01)
#define DD_DXAPI_OPENDIRECTDRAW                  (DD_FIRST_DXAPI + 0x02)
#define DD_DXAPI_OPENSURFACE                     (DD_FIRST_DXAPI + 0x03)
#define DD_DXAPI_OPENVIDEOPORT                   (DD_FIRST_DXAPI + 0x04)
#define DD_DXAPI_GETKERNELCAPS                   (DD_FIRST_DXAPI + 0x05)
#define DD_DXAPI_GET_VP_FIELD_NUMBER             (DD_FIRST_DXAPI + 0x06)
#define DD_DXAPI_SET_VP_FIELD_NUMBER             (DD_FIRST_DXAPI + 0x07)
#define DD_DXAPI_SET_VP_SKIP_FIELD               (DD_FIRST_DXAPI + 0x08)
#define DD_DXAPI_GET_SURFACE_STATE               (DD_FIRST_DXAPI + 0x09)
#define DD_DXAPI_SET_SURFACE_STATE               (DD_FIRST_DXAPI + 0x0A)
#define DD_DXAPI_LOCK                            (DD_FIRST_DXAPI + 0x0B)
#define DD_DXAPI_FLIP_OVERLAY                    (DD_FIRST_DXAPI + 0x0C)
#define DD_DXAPI_FLIP_VP                         (DD_FIRST_DXAPI + 0x0D)
#define DD_DXAPI_GET_CURRENT_VP_AUTOFLIP_SURFACE (DD_FIRST_DXAPI + 0x0E)
#define DD_DXAPI_GET_LAST_VP_AUTOFLIP_SURFACE    (DD_FIRST_DXAPI + 0x0F)
#define DD_DXAPI_REGISTER_CALLBACK               (DD_FIRST_DXAPI + 0x10)
#define DD_DXAPI_UNREGISTER_CALLBACK             (DD_FIRST_DXAPI + 0x11)
#define DD_DXAPI_GET_POLARITY                    (DD_FIRST_DXAPI + 0x12)
#define DD_DXAPI_OPENVPCAPTUREDEVICE             (DD_FIRST_DXAPI + 0x13)
#define DD_DXAPI_ADDVPCAPTUREBUFFER              (DD_FIRST_DXAPI + 0x14)
#define DD_DXAPI_FLUSHVPCAPTUREBUFFERS           (DD_FIRST_DXAPI + 0x15)

/* --- Events and notifications. --- */

/* Events a driver registers a callback for (dwEvents). */
#define DDEVENT_DISPLAY_VSYNC 0x00000001
#define DDEVENT_VP_VSYNC      0x00000002
#define DDEVENT_VP_LINE       0x00000004
#define DDEVENT_PRERESCHANGE  0x00000008
#define DDEVENT_POSTRESCHANGE 0x00000010
#define DDEVENT_PREDOSBOX     0x00000020
#define DDEVENT_POSTDOSBOX    0x00000040

/* Codes a callback receives: the registered events, and the closes of the
 * objects whose handle the driver opened. */
#define DDNOTIFY_DISPLAY_VSYNC   0x00000001
#define DDNOTIFY_VP_VSYNC        0x00000002
#define DDNOTIFY_VP_LINE         0x00000004
#define DDNOTIFY_PRERESCHANGE    0x00000008
#define DDNOTIFY_POSTRESCHANGE   0x00000010
#define DDNOTIFY_PREDOSBOX       0x00000020
#define DDNOTIFY_POSTDOSBOX      0x00000040
#define DDNOTIFY_CLOSEDIRECTDRAW 0x00000080
#define DDNOTIFY_CLOSESURFACE    0x00000100
#define DDNOTIFY_CLOSEVIDEOPORT  0x00000200
#define DDNOTIFY_CLOSECAPTURE    0x00000400

/* Called in DirectDraw's context; the result is ignored and should be 0. */
typedef ULONG (DDAPI *LPDD_NOTIFYCALLBACK)(DWORD dwFlags, PVOID pContext,
                                           DWORD dwParam1, DWORD dwParam2);

/* --- Records of DxApi. --- */

typedef struct _DDGETVERSIONNUMBER {
    DWORD ddRVal;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
} DDGETVERSIONNUMBER, *LPDDGETVERSIONNUMBER;
VEX_PUBLISHED_SIZE32(DDGETVERSIONNUMBER, 12);

typedef struct _DDCLOSEHANDLE {
    HANDLE hHandle;
} DDCLOSEHANDLE, *LPDDCLOSEHANDLE;
VEX_PUBLISHED_SIZE32(DDCLOSEHANDLE, 4);

typedef struct _DDOPENDIRECTDRAWIN {
    ULONG_PTR dwDirectDrawHandle; /* the client's user-mode handle */
    LPDD_NOTIFYCALLBACK pfnDirectDrawClose;
    PVOID pContext;
} DDOPENDIRECTDRAWIN, *LPDDOPENDIRECTDRAWIN;
VEX_PUBLISHED_SIZE32(DDOPENDIRECTDRAWIN, 12);

typedef struct _DDOPENDIRECTDRAWOUT {
    DWORD ddRVal;
    HANDLE hDirectDraw;
} DDOPENDIRECTDRAWOUT, *LPDDOPENDIRECTDRAWOUT;
VEX_PUBLISHED_SIZE32(DDOPENDIRECTDRAWOUT, 8);

typedef struct _DDOPENSURFACEIN {
    HANDLE hDirectDraw;
    ULONG_PTR dwSurfaceHandle;
    LPDD_NOTIFYCALLBACK pfnSurfaceClose;
    PVOID pContext;
} DDOPENSURFACEIN, *LPDDOPENSURFACEIN;
VEX_PUBLISHED_SIZE32(DDOPENSURFACEIN, 16);

typedef struct _DDOPENSURFACEOUT {
    DWORD ddRVal;
    HANDLE hSurface;
} DDOPENSURFACEOUT, *LPDDOPENSURFACEOUT;
VEX_PUBLISHED_SIZE32(DDOPENSURFACEOUT, 8);

typedef struct _DDOPENVIDEOPORTIN {
    HANDLE hDirectDraw;
    ULONG dwVideoPortHandle; /* the client's video port ID */
    LPDD_NOTIFYCALLBACK pfnVideoPortClose;
    PVOID pContext;
} DDOPENVIDEOPORTIN, *LPDDOPENVIDEOPORTIN;
VEX_PUBLISHED_SIZE32(DDOPENVIDEOPORTIN, 16);

typedef struct _DDOPENVIDEOPORTOUT {
    DWORD ddRVal;
    HANDLE hVideoPort;
} DDOPENVIDEOPORTOUT, *LPDDOPENVIDEOPORTOUT;
VEX_PUBLISHED_SIZE32(DDOPENVIDEOPORTOUT, 8);

typedef struct _DDGETKERNELCAPSOUT {
    DWORD ddRVal;
    DWORD dwCaps;
    DWORD dwIRQCaps;
} DDGETKERNELCAPSOUT, *LPDDGETKERNELCAPSOUT;
VEX_PUBLISHED_SIZE32(DDGETKERNELCAPSOUT, 12);

typedef struct _DDGETFIELDNUMIN {
    HANDLE hDirectDraw;
    HANDLE hVideoPort;
} DDGETFIELDNUMIN, *LPDDGETFIELDNUMIN;
VEX_PUBLISHED_SIZE32(DDGETFIELDNUMIN, 8);

typedef struct _DDGETFIELDNUMOUT {
    DWORD ddRVal;
    DWORD dwFieldNum;
} DDGETFIELDNUMOUT, *LPDDGETFIELDNUMOUT;
VEX_PUBLISHED_SIZE32(DDGETFIELDNUMOUT, 8);

typedef struct _DDSETFIELDNUM {
    HANDLE hDirectDraw;
    HANDLE hVideoPort;
    DWORD dwFieldNum;
} DDSETFIELDNUM, *LPDDSETFIELDNUM;
VEX_PUBLISHED_SIZE32(DDSETFIELDNUM, 12);

typedef struct _DDSETSKIPFIELD {
    HANDLE hDirectDraw;
    HANDLE hVideoPort;
    DWORD dwStartField;
} DDSETSKIPFIELD, *LPDDSETSKIPFIELD;
VEX_PUBLISHED_SIZE32(DDSETSKIPFIELD, 12);

typedef struct _DDGETPOLARITYIN {
    HANDLE hDirectDraw;
    HANDLE hVideoPort;
} DDGETPOLARITYIN, *LPDDGETPOLARITYIN;
VEX_PUBLISHED_SIZE32(DDGETPOLARITYIN, 8);

typedef struct _DDGETPOLARITYOUT {
    DWORD ddRVal;
    BOOL bPolarity;
} DDGETPOLARITYOUT, *LPDDGETPOLARITYOUT;
VEX_PUBLISHED_SIZE32(DDGETPOLARITYOUT, 8);

/* Input of both DD_DXAPI_REGISTER_CALLBACK and DD_DXAPI_UNREGISTER_CALLBACK:
 * one DDEVENT_* in dwEvents per record. */
typedef struct _DDREGISTERCALLBACK {
    HANDLE hDirectDraw;
    ULONG dwEvents;
    LPDD_NOTIFYCALLBACK pfnCallback;
    ULONG_PTR dwParam1;
    ULONG_PTR dwParam2;
    PVOID pContext;
} DDREGISTERCALLBACK, *LPDDREGISTERCALLBACK;
VEX_PUBLISHED_SIZE32(DDREGISTERCALLBACK, 24);

/* What a capture device captures (dwFlags of the open). */
#define DDOPENCAPTURE_VIDEO 0x0001
#define DDOPENCAPTURE_VBI   0x0002

typedef struct _DDOPENVPCAPTUREDEVICEIN {
    HANDLE hDirectDraw;
    HANDLE hVideoPort;
    DWORD dwStartLine;
    DWORD dwEndLine;
    DWORD dwCaptureEveryNFields;
    LPDD_NOTIFYCALLBACK pfnCaptureClose;
    PVOID pContext;
    DWORD dwFlags;
} DDOPENVPCAPTUREDEVICEIN, *LPDDOPENVPCAPTUREDEVICEIN;
VEX_PUBLISHED_SIZE32(DDOPENVPCAPTUREDEVICEIN, 32);

typedef struct _DDOPENVPCAPTUREDEVICEOUT {
    DWORD ddRVal;
    HANDLE hCapture;
} DDOPENVPCAPTUREDEVICEOUT, *LPDDOPENVPCAPTUREDEVICEOUT;
VEX_PUBLISHED_SIZE32(DDOPENVPCAPTUREDEVICEOUT, 8);

/* Filled by DirectDraw for a captured buffer, before it sets the buffer's
 * event. */
typedef struct _DDCAPBUFFINFO {
    DWORD dwFieldNumber;
    DWORD bPolarity;
    LARGE_INTEGER liTimeStamp; /* system time of the capture */
    DWORD ddRVal;
} DDCAPBUFFINFO, *LPDDCAPBUFFINFO;
VEX_PUBLISHED_SIZE32(DDCAPBUFFINFO, 24);

/* Where a capture buffer lives (dwFlags of the add). */
#define DDADDBUFF_SYSTEMMEMORY    0x0001
#define DDADDBUFF_NONLOCALVIDMEM  0x0002
#define DDADDBUFF_INVERT          0x0004

typedef struct _DDADDVPCAPTUREBUFF {
    HANDLE hCapture;
    DWORD dwFlags;
    PMDL pMDL;                 /* the buffer's pages */
    PKEVENT pKEvent;           /* set once: filled or flushed */
    LPDDCAPBUFFINFO lpBuffInfo;
} DDADDVPCAPTUREBUFF, *LPDDADDVPCAPTUREBUFF;
VEX_PUBLISHED_SIZE32(DDADDVPCAPTUREBUFF, 20);

/* DD_DXAPI_FLUSHVPCAPTUREBUFFERS takes the capture HANDLE itself as input. */

/* --- Video port connection and pixel formats. --- */

#define STATIC_DDVPTYPE_QUILLON \
    0xE09C77E0L, 0xDA60, 0x11CF, 0x9B, 0x06, 0x00, 0xA0, 0xC9, 0x03, 0xA3, 0xB8
VEX_DEFINE_STATIC_GUID(DDVPTYPE_QUILLON);

typedef struct _DDVIDEOPORTCONNECT {
    DWORD dwSize;
    DWORD dwPortWidth; /* bits */
    GUID guidTypeID;
    DWORD dwFlags;
    ULONG_PTR dwReserved1;
} DDVIDEOPORTCONNECT, *LPDDVIDEOPORTCONNECT;
VEX_PUBLISHED_SIZE32(DDVIDEOPORTCONNECT, 32);

#ifndef MAKEFOURCC
#define MAKEFOURCC(ch0, ch1, ch2, ch3)                                        \
    ((DWORD)(BYTE)(ch0) | ((DWORD)(BYTE)(ch1) << 8) |                         \
     ((DWORD)(BYTE)(ch2) << 16) | ((DWORD)(BYTE)(ch3) << 24))
#endif

#define DDPF_ALPHAPIXELS       0x00000001
#define DDPF_ALPHA             0x00000002
#define DDPF_FOURCC            0x00000004
#define DDPF_PALETTEINDEXED4   0x00000008
#define DDPF_PALETTEINDEXEDTO8 0x00000010
#define DDPF_PALETTEINDEXED8   0x00000020
#define DDPF_RGB               0x00000040
#define DDPF_COMPRESSED        0x00000080
#define DDPF_RGBTOYUV          0x00000100
#define DDPF_YUV               0x00000200

typedef struct _DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    union {
        DWORD dwRGBBitCount;
        DWORD dwYUVBitCount;
        DWORD dwZBufferBitDepth;
        DWORD dwAlphaBitDepth;
    };
    union {
        DWORD dwRBitMask;
        DWORD dwYBitMask;
    };
    union {
        DWORD dwGBitMask;
        DWORD dwUBitMask;
    };
    union {
        DWORD dwBBitMask;
        DWORD dwVBitMask;
    };
    union {
        DWORD dwRGBAlphaBitMask;
        DWORD dwYUVAlphaBitMask;
    };
} DDPIXELFORMAT, *LPDDPIXELFORMAT;
VEX_PUBLISHED_SIZE32(DDPIXELFORMAT, 32);

/* --- The entry point. --- */

VEX_EXTERN_C_BEGIN

/* Carries out one DirectDraw kernel function. Its DirectDraw result is the
 * ddRVal at the start of the output record. */
NTSYSAPI DWORD DDAPI DxApi(DWORD dwFunctionNum, LPVOID lpvInBuffer,
                           DWORD cbInBuffer, LPVOID lpvOutBuffer,
                           DWORD cbOutBuffer);

VEX_EXTERN_C_END

#endif
