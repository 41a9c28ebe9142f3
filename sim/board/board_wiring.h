// How the board is wired, as its installer describes it in the driver key:
// which connector sits on each decoder input ("MUX0", "MUX1", "MUX2":
// "svideo" or "composite", any case; anything else or no value leaves the
// input unconnected) and the level of the decoder's output-enable bit that
// switches its output on ("OutputEnablePolarity": "1", else 0).
#pragma once

#include "platform/kernel.h"

namespace vexsim::board {

enum class Connector { None, Composite, SVideo };

inline constexpr int kDecoderInputs = 3;

struct BoardWiring {
    Connector inputs[kDecoderInputs] = {Connector::None, Connector::None, Connector::None};
    int outputEnablePolarity = 0;
};

// The wiring in the device's driver key; a device without a key is wired
// to nothing, with polarity 0. Reads the registry as the driver does, so it
// runs at passive level.
BoardWiring ReadBoardWiring(PDEVICE_OBJECT device);

}  // namespace vexsim::board
