// The vexsrc plugin: one element, the board's capture stream.
#include <gst/gst.h>

#include "gst/vexsrc.h"

// GST_PLUGIN_DEFINE reads PACKAGE by itself, so it must be defined above it.
#define PACKAGE "vexsrc"
#define VERSION "1.0.0"

// With rank none, autoplugging passes the element over; a pipeline must name it.
static gboolean PluginInit(GstPlugin* plugin)
{
    return gst_element_register(plugin, "vexsrc", GST_RANK_NONE, GST_TYPE_VEX_SRC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vexsrc,
                  "The capture stream of the vexcap driver on the virtual board", PluginInit,
                  VERSION, "LGPL", "vexcap", "https://localhost/vexcap")
