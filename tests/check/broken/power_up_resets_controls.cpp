// Puts the brightness back to its default on the way to D0 instead of
// keeping the value it had.
#include "adapter/device_extension.h"
#include "decoder/decoder.h"
#include "device/device.h"
#include "tests/check/broken/support.h"

namespace {

const int kDefaultBrightness = 128;

}  // namespace

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_CHANGE_POWER_STATE && Srb->CommandData.DeviceState == PowerDeviceD0)
        ((PHW_DEVICE_EXTENSION)Extension)->BoardDevice->GetDecoder()->SetBrightness(kDefaultBrightness);
    PassDeviceRequestComplete(Extension, Srb);
}
