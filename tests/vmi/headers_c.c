/* The user-mode platform headers stand on their own as strict C. */
#include "platform/win32.h"
#include "platform/ports.h"
#include "sim/win32/vxd_module.h"
