// One call into the display driver's DirectDraw kernel interface.
#ifndef VEXCAP_STREAMS_DDRAW_CALL_H
#define VEXCAP_STREAMS_DDRAW_CALL_H

#include "platform/ddkernel.h"

// TRUE when DirectDraw answered DD_OK at the head of the output record;
// an answer that leaves no result there is a failure.
inline BOOL CallDirectDraw(DWORD function, PVOID input, DWORD inputSize, PVOID output,
                           DWORD outputSize)
{
    *(DWORD *)output = DDERR_GENERIC;
    DxApi(function, input, inputSize, output, outputSize);
    return *(DWORD *)output == DD_OK;
}

#endif
