// Kernel handles of the client's DirectDraw object and video port, and the
// video-port capture device of each capture stream.
#include "adapter/device_extension.h"
#include "device/device.h"
#include "streams/capture_thread.h"
#include "streams/ddraw_call.h"
#include "streams/streams.h"

namespace {

// Lines beyond this cannot belong to a surface the client placed.
const ULONG kLastPlausibleLine = 500;

// A VBI field is twelve lines; the info header counts them from the top of
// the field, nine lines above where the video port starts counting.
const ULONG kVbiLinesPerField = 12;
const ULONG kVbiLineOffset = 9;

// Fields per captured frame for a frame time in 100 ns units: whole field
// periods, one more when the rest is over 1 µs.
ULONG FieldsPerFrame(REFERENCE_TIME avgTimePerFrame)
{
    ULONG fields = (ULONG)avgTimePerFrame / FIELD_PERIOD;
    if (fields == 0)
        fields = 1;
    LONGLONG rest = (LONGLONG)((ULONGLONG)avgTimePerFrame - (ULONGLONG)fields * FIELD_PERIOD);
    if (rest > 10)
        fields++;
    return fields;
}

// The lines of a video frame: the target rectangle when it has an area,
// else the whole picture; then placed on the client's surface.
void SetVideoLines(PSTREAM_EXTENSION pStrmExt, Device *device, DDOPENVPCAPTUREDEVICEIN &in)
{
    PKS_VIDEOINFOHEADER info = (PKS_VIDEOINFOHEADER)pStrmExt->pFormatInfo;
    const RECT &target = info->rcTarget;
    ULONG first = 0;
    ULONG last = (ULONG)info->bmiHeader.biHeight - 1;
    if ((LONGLONG)target.right - target.left > 0 && (LONGLONG)target.bottom - target.top > 0) {
        first = (ULONG)target.top;
        last = (ULONG)target.bottom;
    }
    ULONG origin = device->GetVideoSurfaceYOrigin();
    in.dwStartLine = first + origin;
    in.dwEndLine = last + origin;
    if (in.dwStartLine > kLastPlausibleLine)
        in.dwStartLine = 0;
    if (in.dwEndLine > kLastPlausibleLine)
        in.dwEndLine = (ULONG)device->GetDecoderHeight() - 1;
    in.dwFlags = DDOPENCAPTURE_VIDEO;
    in.dwCaptureEveryNFields = FieldsPerFrame(info->AvgTimePerFrame);
}

// The VBI lines: twelve from the surface's first line, or the info
// header's own lines when the surface was not placed.
void SetVbiLines(PSTREAM_EXTENSION pStrmExt, Device *device, DDOPENVPCAPTUREDEVICEIN &in)
{
    PKS_VBIINFOHEADER info = (PKS_VBIINFOHEADER)pStrmExt->pFormatInfo;
    ULONG origin = device->GetVbiSurfaceYOrigin();
    in.dwStartLine = origin;
    in.dwEndLine = origin + kVbiLinesPerField - 1;
    if (in.dwStartLine > kLastPlausibleLine)
        in.dwStartLine = info->StartLine - kVbiLineOffset;
    if (in.dwEndLine > kLastPlausibleLine)
        in.dwEndLine = info->EndLine - kVbiLineOffset;
    in.dwFlags = DDOPENCAPTURE_VBI;
    in.dwCaptureEveryNFields = 1;
}

// Gives a kernel handle back; it stays when DirectDraw refuses.
BOOL CloseKernelHandle(HANDLE *handle)
{
    HANDLE open = ReadPointerNoFence(handle);
    if (open == NULL)
        return TRUE;
    DDCLOSEHANDLE in;
    RtlZeroMemory(&in, sizeof(in));
    in.hHandle = open;
    DWORD result;
    if (!CallDirectDraw(DD_DXAPI_CLOSEHANDLE, &in, sizeof(in), &result, sizeof(result)))
        return FALSE;
    WritePointerNoFence(handle, NULL);
    return TRUE;
}

}  // namespace

BOOL GetRing0DirectDrawHandle(PSTREAM_EXTENSION pStrmExt)
{
    PHW_DEVICE_EXTENSION pHwDevExt = pStrmExt->pHwDevExt;
    if (ReadPointerNoFence(&pHwDevExt->Ring0DirectDrawHandle) != NULL)
        return TRUE;

    DDOPENDIRECTDRAWIN in;
    RtlZeroMemory(&in, sizeof(in));
    in.dwDirectDrawHandle = ReadULongNoFence(&pHwDevExt->DDrawHandle);
    in.pfnDirectDrawClose = DirectDrawEventCallback;
    in.pContext = pHwDevExt;
    DDOPENDIRECTDRAWOUT out;
    BOOL opened = CallDirectDraw(DD_DXAPI_OPENDIRECTDRAW, &in, sizeof(in), &out, sizeof(out));
    WritePointerNoFence(&pHwDevExt->Ring0DirectDrawHandle, opened ? out.hDirectDraw : NULL);
    return opened;
}

BOOL GetRing0VideoPortHandle(PSTREAM_EXTENSION pStrmExt)
{
    PHW_DEVICE_EXTENSION pHwDevExt = pStrmExt->pHwDevExt;
    if (ReadPointerNoFence(&pHwDevExt->Ring0VideoPortHandle) != NULL)
        return TRUE;

    DDOPENVIDEOPORTIN in;
    RtlZeroMemory(&in, sizeof(in));
    in.hDirectDraw = ReadPointerNoFence(&pHwDevExt->Ring0DirectDrawHandle);
    in.dwVideoPortHandle = ReadULongNoFence(&pHwDevExt->VideoPortId);
    in.pfnVideoPortClose = DirectDrawEventCallback;
    in.pContext = pHwDevExt;
    DDOPENVIDEOPORTOUT out;
    BOOL opened = CallDirectDraw(DD_DXAPI_OPENVIDEOPORT, &in, sizeof(in), &out, sizeof(out));
    WritePointerNoFence(&pHwDevExt->Ring0VideoPortHandle, opened ? out.hVideoPort : NULL);
    return opened;
}

// Also called by the thread with StreamSpinLock held, when a buffer is
// added and the stream has no capture device.
BOOL GetCaptureHandle(PSTREAM_EXTENSION pStrmExt)
{
    if (ReadPointerNoFence(&pStrmExt->hCapture) != NULL)
        return TRUE;

    PHW_DEVICE_EXTENSION pHwDevExt = pStrmExt->pHwDevExt;
    DDOPENVPCAPTUREDEVICEIN in;
    RtlZeroMemory(&in, sizeof(in));
    in.hDirectDraw = ReadPointerNoFence(&pHwDevExt->Ring0DirectDrawHandle);
    in.hVideoPort = ReadPointerNoFence(&pHwDevExt->Ring0VideoPortHandle);
    in.pfnCaptureClose = DirectDrawEventCallback;
    in.pContext = pStrmExt;
    switch (pStrmExt->pStreamObject->StreamNumber) {
    case STREAM_CAPTURE:
        SetVideoLines(pStrmExt, pHwDevExt->BoardDevice, in);
        break;
    case STREAM_VBI:
        SetVbiLines(pStrmExt, pHwDevExt->BoardDevice, in);
        break;
    default:
        return FALSE;
    }
    WriteULongNoFence(&pStrmExt->dwCaptureEveryNFields, in.dwCaptureEveryNFields);

    DDOPENVPCAPTUREDEVICEOUT out;
    BOOL opened =
        CallDirectDraw(DD_DXAPI_OPENVPCAPTUREDEVICE, &in, sizeof(in), &out, sizeof(out));
    WritePointerNoFence(&pStrmExt->hCapture, opened ? out.hCapture : NULL);
    return opened;
}

BOOL ReleaseCaptureHandle(PSTREAM_EXTENSION pStrmExt)
{
    return CloseKernelHandle(&pStrmExt->hCapture);
}

BOOL ReleaseRing0VideoPortHandle(PSTREAM_EXTENSION pStrmExt)
{
    return CloseKernelHandle(&pStrmExt->pHwDevExt->Ring0VideoPortHandle);
}

BOOL ReleaseRing0DirectDrawHandle(PSTREAM_EXTENSION pStrmExt)
{
    return CloseKernelHandle(&pStrmExt->pHwDevExt->Ring0DirectDrawHandle);
}
