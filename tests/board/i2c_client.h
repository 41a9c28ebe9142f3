// A client of the board's I2C provider that speaks to it the way the
// capture driver does: the query-interface request through the kernel,
// then OpenAccess and Access with control records, byte by byte.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/i2c.h"
#include "platform/kernel.h"

namespace vexsim::board::testing {

struct InterfaceQuery {
    NTSTATUS returned = 0;   // what IoCallDriver returned
    NTSTATUS completed = 0;  // the request's status once it came back
    I2CINTERFACE i2c{};      // as the provider left it (zero before)
};

// Sends IRP_MJ_PNP with `minor` for `type`, waiting if it pends. The
// request starts with STATUS_NOT_SUPPORTED, as a sender sets it.
InterfaceQuery QueryInterface(PDEVICE_OBJECT device, const GUID& type = GUID_I2C_INTERFACE,
                              UCHAR minor = IRP_MN_QUERY_INTERFACE,
                              USHORT size = sizeof(I2CINTERFACE));

constexpr ULONG kStartAck = I2C_FLAGS_START | I2C_FLAGS_ACK;
constexpr ULONG kAck = I2C_FLAGS_ACK;
constexpr ULONG kAckStop = I2C_FLAGS_ACK | I2C_FLAGS_STOP;

class I2cClient {
public:
    // Queries the provider of `device`; the entry points must come back.
    explicit I2cClient(PDEVICE_OBJECT device);

    // The control record after the call; a granted open's cookie is kept.
    I2CControl Open();
    // Closes with the kept cookie, or with `cookie`.
    ULONG Close();
    ULONG CloseWith(ULONG cookie);

    // One bus operation carrying the kept cookie.
    I2CControl Step(ULONG command, ULONG flags, UCHAR data = 0);
    // As the driver does it: after a busy answer, status commands until
    // the real answer; counts the busy answers.
    I2CControl StepUntilAnswered(ULONG command, ULONG flags, UCHAR data = 0);
    unsigned BusyAnswers() const { return busyAnswers_; }

    // Whole register transfers with open and close around them; nullopt
    // (or false) when any step did not answer 0.
    bool WriteRegisters(uint8_t chip, uint8_t subAddress, const std::vector<uint8_t>& bytes);
    // Sub-address, repeated start, `count` reads.
    std::optional<std::vector<uint8_t>> ReadRegisters(uint8_t chip, uint8_t subAddress,
                                                      size_t count);

    ULONG Cookie() const { return cookie_; }
    void SetCookie(ULONG cookie) { cookie_ = cookie; }

private:
    PDEVICE_OBJECT device_;
    I2CINTERFACE i2c_{};
    ULONG cookie_ = 0;
    unsigned busyAnswers_ = 0;
};

}  // namespace vexsim::board::testing
