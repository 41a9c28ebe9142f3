// Timing of the two line standards and the horizontal scale values the
// decoder chip takes for each scaled width.
#ifndef VEXCAP_DEVICE_SCALER_TABLES_H
#define VEXCAP_DEVICE_SCALER_TABLES_H

#include "platform/types.h"

// The picture geometry of one line standard, in pixels and lines.
struct VideoInfoStruct {
    USHORT fullPixels;     // pixels per line at full scale
    USHORT fullHDelay;     // horizontal delay at full scale
    USHORT minHActive;     // least horizontal active count
    USHORT fieldLines;     // lines per field at full scale
    USHORT padWidth;       // narrower scaled widths are padded
    USHORT maxHActive;     // greatest horizontal active count
    USHORT minVActive;     // least lines per field
    USHORT maxVActive;     // greatest lines per field
    USHORT vFilter1Width;  // widest window for vertical filter level 1
    USHORT vFilter2Width;  // ... level 2
    USHORT vFilter3Width;  // ... level 3
    USHORT vFilter1Lines;  // most lines for vertical filter level 1
    USHORT vFilter2Lines;  // ... level 2
    USHORT vFilter3Lines;  // ... level 3
};

extern const VideoInfoStruct NTSCVideoInfo;
extern const VideoInfoStruct PALVideoInfo;

// Horizontal scale by scaled width: entry i is for the width
// first + 2 * i. The values fall with the width and reach 0 at full scale.
#define H_SCALE_NTSC_FIRST_WIDTH 44
#define H_SCALE_NTSC_ENTRIES 356
#define H_SCALE_PAL_FIRST_WIDTH 48
#define H_SCALE_PAL_ENTRIES 432

extern const USHORT aHScaleNTSC[H_SCALE_NTSC_ENTRIES];
extern const USHORT aHScalePAL[H_SCALE_PAL_ENTRIES];

#endif
