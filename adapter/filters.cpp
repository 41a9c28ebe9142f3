/*
 * Parallel tables, indexed by pin, give the medium and direction of both filters' pins; the shared
 * analog video medium sits last in each.
 */
#include "adapter/filters.h"

// Pin directions: TRUE for an output pin.
const KSPIN_MEDIUM CrossbarMediums[CROSSBAR_PIN_COUNT] = {
    {{{{STATICGUIDOF(MEDIUM_NONE)}, 0, 0}}},
    {{{{STATICGUIDOF(MEDIUM_NONE)}, 0, 0}}},
    {{{{STATICGUIDOF(MEDIUM_VEXCAP_ANALOGVIDEO)}, 0, 0}}},
};

const BOOL CrossbarPinDirection[CROSSBAR_PIN_COUNT] = {FALSE, FALSE, TRUE};

const KSPIN_MEDIUM CaptureMediums[CAPTURE_PIN_COUNT] = {
    {{{{STATICGUIDOF(MEDIUM_NONE)}, 0, 0}}},
    {{{{STATICGUIDOF(MEDIUM_NONE)}, 0, 0}}},
    {{{{STATICGUIDOF(MEDIUM_NONE)}, 0, 0}}},
    {{{{STATICGUIDOF(MEDIUM_NONE)}, 0, 0}}},
    {{{{STATICGUIDOF(MEDIUM_VEXCAP_ANALOGVIDEO)}, 0, 0}}},
};

// Same order as Streams: entries 0 to 3 flow out, entry 4 flows in.
const BOOL CapturePinDirection[CAPTURE_PIN_COUNT] = {TRUE, TRUE, TRUE, TRUE, FALSE};
