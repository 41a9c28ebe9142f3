// The format-change events of the two video-port streams. The host keeps
// the enabled events itself and tells the stream's event routine of each
// enable and disable; the driver signals them when the client should
// renegotiate the video port.
#include "streams/streams.h"

namespace {

DEFINE_KSEVENT_TABLE(VPEventItm){
    DEFINE_KSEVENT_ITEM(KSEVENT_VPNOTIFY_FORMATCHANGE, 0, 0, NULL, NULL, NULL),
};

DEFINE_KSEVENT_TABLE(VPVBIEventItm){
    DEFINE_KSEVENT_ITEM(KSEVENT_VPVBINOTIFY_FORMATCHANGE, 0, 0, NULL, NULL, NULL),
};

}  // namespace

DEFINE_KSEVENT_SET_TABLE(VPEventSet){
    DEFINE_KSEVENT_SET(&MY_KSEVENTSETID_VPNOTIFY, 1, VPEventItm),
};

DEFINE_KSEVENT_SET_TABLE(VPVBIEventSet){
    DEFINE_KSEVENT_SET(&MY_KSEVENTSETID_VPVBINOTIFY, 1, VPVBIEventItm),
};
