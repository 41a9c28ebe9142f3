/*
 * Maps a decoder register index to its name through a fixed table, with null for an index that has
 * no name.
 */
#include "tools/registers.h"

namespace vexsim::tool {

const char* RegisterName(uint8_t index)
{
    // Position is index, four to a row: the two nulls are 0x1C and 0x1D.
    static const char* const kNames[kRegisterCount] = {
        "STATUS",        "INPUT_FORMAT",  "RATE",          "WINDOW_HIGH",
        "VDELAY_LOW",    "VACTIVE_LOW",   "HDELAY_LOW",    "HACTIVE_LOW",
        "HSCALE_HIGH",   "HSCALE_LOW",    "BRIGHTNESS",    "CONTROL",
        "CONTRAST_LOW",  "SAT_U_LOW",     "SAT_V_LOW",     "HUE",
        "CHROMA_FILTER", "FIXED_11",      "OUTPUT_FORMAT", "COMB_VSCALE_HIGH",
        "VSCALE_LOW",    "INERTIAL_DAMPENER", "OUTPUT_CONTROL", "IDENTITY",
        "AGC_DELAY",     "BURST_DELAY",   "ADC_CONTROL",   "TIMING_FORMAT",
        nullptr,         nullptr,         "FIXED_1E",      "SOFTWARE_RESET",
    };
    // Tested before the lookup, since an index of 0x20 would read past the table.
    return index < kRegisterCount ? kNames[index] : nullptr;
}

}  // namespace vexsim::tool
