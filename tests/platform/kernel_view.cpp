// The platform headers seen by kernel-mode C++: no exceptions, no RTTI and
// no C++ library, as the driver is built.
#include "tests/platform/record_views.h"

extern "C" {

const VexRecordShape VexKernelRecordShapes[] = {VEX_PLATFORM_RECORDS(VEX_RECORD_SHAPE)};
const unsigned VexKernelRecordCount =
    sizeof(VexKernelRecordShapes) / sizeof(VexKernelRecordShapes[0]);

VEX_VIEW_PROPERTY_TABLE(VexKernelPropertyTable);

// A constant format range, its GUIDs embedded as a driver's tables hold them.
const KSDATARANGE VexKernelVideoRange = {{
    sizeof(KS_DATARANGE_VIDEO), 0, 153600, 0,
    {STATICGUIDOF(KSDATAFORMAT_TYPE_VIDEO)},
    {STATICGUIDOF(KSDATAFORMAT_SUBTYPE_YUY2)},
    {STATICGUIDOF(KSDATAFORMAT_SPECIFIER_VIDEOINFO)},
}};

}
