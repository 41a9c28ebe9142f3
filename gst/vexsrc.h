// vexsrc: a live source of the capture stream of the real driver on the
// virtual board. Its states are the stream's: READY brings up the board
// with the driver, PAUSED opens the streams (the capture stream at the
// format the driver's data intersection answers for the negotiated caps)
// and pauses them, PLAYING runs them; back down is STOP and close.
#pragma once

#include <gst/base/gstpushsrc.h>

G_BEGIN_DECLS

#define GST_TYPE_VEX_SRC (gst_vex_src_get_type())
G_DECLARE_FINAL_TYPE(GstVexSrc, gst_vex_src, GST, VEX_SRC, GstPushSrc)

G_END_DECLS
