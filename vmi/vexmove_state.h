// State the library keeps per process.
#ifndef VEX_VMI_VEXMOVE_STATE_H
#define VEX_VMI_VEXMOVE_STATE_H

#include "platform/win32.h"

// The open service; 0 until process attach. Set only while the loader
// attaches or detaches the library and read by every thread, so it is
// accessed without fences.
extern HANDLE hVxD;

inline HANDLE VxDHandle() { return __atomic_load_n(&hVxD, __ATOMIC_RELAXED); }

#endif
