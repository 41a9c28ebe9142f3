// A scaler of a board that selects another video standard or keeps the
// vertical filter off, as a board variant derived from the Scaler would.
// The variant is built in its own file without type information, like the
// driver it derives from; tests hold it only as a Scaler.
#pragma once

#include <memory>

#include "adapter/device_extension.h"
#include "device/scaler.h"

namespace scalertest {

struct ConfiguredScalerDeleter {
    void operator()(Scaler* scaler) const;
};
using ConfiguredScalerPtr = std::unique_ptr<Scaler, ConfiguredScalerDeleter>;

ConfiguredScalerPtr NewConfiguredScaler(PHW_DEVICE_EXTENSION extension, LONG format,
                                        bool verticalFilter);

}  // namespace scalertest
