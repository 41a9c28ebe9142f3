/*
 * GUIDs in two forms: STATIC_name, the bare initialiser list that constant
 * tables embed through STATICGUIDOF(name), and the GUID constant name that
 * VEX_DEFINE_STATIC_GUID(name) makes from it.
 */
#ifndef VEX_PLATFORM_STATIC_GUID_H
#define VEX_PLATFORM_STATIC_GUID_H

#include "platform/types.h"

#define STATICGUIDOF(guid) STATIC_##guid

#define VEX_DEFINE_GUID_LIST(name, ...) VEX_DEFINE_GUID(name, __VA_ARGS__)
#define VEX_DEFINE_STATIC_GUID(name) VEX_DEFINE_GUID_LIST(name, STATIC_##name)

#endif
