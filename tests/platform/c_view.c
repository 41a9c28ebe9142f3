/* The platform headers seen by a C11 compiler. */
#include "tests/platform/record_views.h"

const VexRecordShape VexCRecordShapes[] = {VEX_PLATFORM_RECORDS(VEX_RECORD_SHAPE)};
const unsigned VexCRecordCount = sizeof(VexCRecordShapes) / sizeof(VexCRecordShapes[0]);

VEX_VIEW_PROPERTY_TABLE(VexCPropertyTable);
