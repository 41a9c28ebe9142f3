/*
 * GUIDs in two forms: STATIC_name, the bare list of the eleven values, which
 * constant tables embed as the members of a GUID through
 * STATICGUIDOF(name) (Data4 in its own braces), and the GUID constant name
 * that VEX_DEFINE_STATIC_GUID(name) makes from it.
 */
#ifndef VEX_PLATFORM_STATIC_GUID_H
#define VEX_PLATFORM_STATIC_GUID_H

#include "platform/types.h"

#define VEX_GUID_MEMBERS(l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 }
#define VEX_GUID_MEMBERS_LIST(...) VEX_GUID_MEMBERS(__VA_ARGS__)
#define STATICGUIDOF(guid) VEX_GUID_MEMBERS_LIST(STATIC_##guid)

#define VEX_DEFINE_GUID_LIST(name, ...) VEX_DEFINE_GUID(name, __VA_ARGS__)
#define VEX_DEFINE_STATIC_GUID(name) VEX_DEFINE_GUID_LIST(name, STATIC_##name)

#endif
