/*
 * Makes a Scaler with a chosen video format and vertical filter flag through a file-local
 * subclass, and destroys it as that same subclass.
 */
#include "tests/scaler/configured_scaler.h"

namespace scalertest {
namespace {

class ConfiguredScaler final : public Scaler {
public:
    ConfiguredScaler(PHW_DEVICE_EXTENSION extension, LONG format, bool verticalFilter)
        : Scaler(extension)
    {
        videoFormat = format;
        vFilterEnabled = verticalFilter;
    }
};

}  // namespace

void ConfiguredScalerDeleter::operator()(Scaler* scaler) const
{
    // The cast is valid only for pointers from NewConfiguredScaler, because a plain Scaler is not
    // a ConfiguredScaler.
    delete static_cast<ConfiguredScaler*>(scaler);
}

ConfiguredScalerPtr NewConfiguredScaler(PHW_DEVICE_EXTENSION extension, LONG format,
                                        bool verticalFilter)
{
    return ConfiguredScalerPtr(new (NonPagedPool)
                                   ConfiguredScaler(extension, format, verticalFilter));
}

}  // namespace scalertest
