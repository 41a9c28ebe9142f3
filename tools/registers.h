// Names of the decoder chip's registers, as the driver's decoder and
// scaler register maps use them.
#pragma once

#include <cstdint>

namespace vexsim::tool {

// The register's name, or null when the chip has none at that index.
const char* RegisterName(uint8_t index);
inline constexpr uint8_t kRegisterCount = 0x20;

}  // namespace vexsim::tool
