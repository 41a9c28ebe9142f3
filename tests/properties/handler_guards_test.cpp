// The property handlers on their own, with requests the host would never
// pass: output buffers one byte short, ids the sets do not have, a set
// nobody answers. Each leaves the request as the failure table says.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "adapter/adapter_properties.h"
#include "device/device.h"
#include "platform/ksmedia.h"
#include "tests/support/board_fixture.h"

namespace {

// Put in the request before the call. The table's handled cases report 0 or 32, so finding 77
// afterwards means the handler did not set the count.
const ULONG kUntouchedBytes = 77;
// Not zero, so a handler that clears the buffer is noticed too.
const uint8_t kFill = 0xA5;
const GUID kOtherSet = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

struct GuardCase {
    const char* name;
    const GUID* set;
    ULONG id;
    bool isSet;
    // The size the descriptor claims. The real buffer is 64 bytes in each case, so a handler that
    // ignores a short claim changes bytes the test can see instead of running past the end.
    ULONG outputSize;
    // The request starts out as STATUS_SUCCESS. Success together with 77 bytes therefore means
    // that the handler left both fields alone.
    NTSTATUS status;
    ULONG bytes;       // ActualBytesTransferred afterwards
    bool dataWritten;  // whether the data buffer changed
};

// GoogleTest finds this by argument type, so it must stay in the namespace of GuardCase; otherwise
// failures print the raw bytes of the struct.
void PrintTo(const GuardCase& c, std::ostream* out)
{
    *out << c.name;
}

class HandlerGuards : public ::testing::TestWithParam<GuardCase> {};

TEST_P(HandlerGuards, LeaveTheRequestAsTheFailureTableSays)
{
    const GuardCase& c = GetParam();
    vextest::BoardFixture board;
    PORT_CONFIGURATION_INFORMATION config = board.ConfigInfo();
    Device device(&config);
    // The handlers are given only the request block and reach the device through its extension, so
    // this must be set before the call.
    board.Extension()->BoardDevice = &device;
    // Comes after the device is constructed, to discard the accesses made so far; the check at the
    // end then covers the handler alone.
    board.TakeRegisterAccesses();

    // The largest record of the three sets, as property and as data.
    std::vector<uint8_t> property(sizeof(KSPROPERTY_CROSSBAR_PININFO_S), 0);
    KSPROPERTY header = {};
    header.Set = *c.set;
    header.Id = c.id;
    header.Flags = c.isSet ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET;
    // Only the header is filled in; the rest of the record stays zero, whichever set the case
    // names.
    std::memcpy(property.data(), &header, sizeof header);
    std::vector<uint8_t> data(property.size(), kFill);
    const std::vector<uint8_t> sent = data;

    // The set index stays 0 for every set, so the GUID in the record is what tells the sets apart.
    STREAM_PROPERTY_DESCRIPTOR descriptor = {reinterpret_cast<PKSPROPERTY>(property.data()), 0,
                                             data.data(), ULONG(property.size()), c.outputSize};
    HW_STREAM_REQUEST_BLOCK srb = {};
    srb.Command = c.isSet ? SRB_SET_DEVICE_PROPERTY : SRB_GET_DEVICE_PROPERTY;
    srb.Status = STATUS_SUCCESS;
    srb.HwDeviceExtension = board.Extension();
    srb.CommandData.PropertyInfo = &descriptor;
    srb.ActualBytesTransferred = kUntouchedBytes;

    // Calls the handler directly, so no host check turns the request away first.
    if (c.isSet)
        AdapterSetProperty(&srb);
    else
        AdapterGetProperty(&srb);

    EXPECT_EQ(srb.Status, c.status);
    EXPECT_EQ(srb.ActualBytesTransferred, c.bytes);
    EXPECT_EQ(data != sent, c.dataWritten);
    EXPECT_TRUE(board.TakeRegisterAccesses().empty());
}

// Unhandled ids differ by set. The crossbar answers not implemented with 0 bytes for both
// directions; the proc amp does so for a get but keeps the 77 for a set; the decoder leaves status
// and count as they were, as happens for a foreign set. The sizes 31, 63 and 39 are one below the
// 32, 64 and 40 byte records.
INSTANTIATE_TEST_SUITE_P(
    Properties, HandlerGuards,
    ::testing::Values(
        GuardCase{"CapsOneByteShort", &PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS, false,
                  31, STATUS_SUCCESS, kUntouchedBytes, false},
        GuardCase{"PinInfoOneByteShort", &PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO,
                  false, 63, STATUS_SUCCESS, kUntouchedBytes, false},
        GuardCase{"CanRouteOneByteShort", &PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAN_ROUTE,
                  false, 39, STATUS_SUCCESS, kUntouchedBytes, false},
        GuardCase{"RouteOneByteShort", &PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, false,
                  39, STATUS_SUCCESS, kUntouchedBytes, false},
        GuardCase{"CapsFits", &PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS, false, 32,
                  STATUS_SUCCESS, 32, true},
        GuardCase{"OtherCrossbarGet", &PROPSETID_VIDCAP_CROSSBAR, 4, false, 64,
                  STATUS_NOT_IMPLEMENTED, 0, false},
        GuardCase{"OtherCrossbarSet", &PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS, true,
                  64, STATUS_NOT_IMPLEMENTED, 0, false},
        GuardCase{"OtherProcAmpGet", &PROPSETID_VIDCAP_VIDEOPROCAMP,
                  KSPROPERTY_VIDEOPROCAMP_SHARPNESS, false, 40, STATUS_NOT_IMPLEMENTED, 0, false},
        GuardCase{"OtherProcAmpSet", &PROPSETID_VIDCAP_VIDEOPROCAMP,
                  KSPROPERTY_VIDEOPROCAMP_SHARPNESS, true, 40, STATUS_NOT_IMPLEMENTED,
                  kUntouchedBytes, false},
        GuardCase{"OtherDecoderGet", &PROPSETID_VIDCAP_VIDEODECODER,
                  KSPROPERTY_VIDEODECODER_VCR_TIMING, false, 32, STATUS_SUCCESS, kUntouchedBytes,
                  false},
        GuardCase{"OtherDecoderSet", &PROPSETID_VIDCAP_VIDEODECODER,
                  KSPROPERTY_VIDEODECODER_VCR_TIMING, true, 32, STATUS_SUCCESS, kUntouchedBytes,
                  false},
        GuardCase{"OtherSetGet", &kOtherSet, 0, false, 64, STATUS_SUCCESS, kUntouchedBytes, false},
        GuardCase{"OtherSetSet", &kOtherSet, 0, true, 64, STATUS_SUCCESS, kUntouchedBytes, false}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

}  // namespace
