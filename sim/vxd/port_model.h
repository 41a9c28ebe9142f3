// The state behind VEXPORTD's control codes (described in port_service.h).
// Requests arrive on any caller's thread; one lock serialises them.
#ifndef VEX_SIM_VXD_PORT_MODEL_H
#define VEX_SIM_VXD_PORT_MODEL_H

#include <map>
#include <mutex>

#include "sim/vxd/port_service.h"
#include "sim/win32/vxd_module.h"

namespace vexsim::vxd {

class PortModel final : public PortService {
public:
    // Validates and carries out one request; 0 or the caller's last error.
    DWORD Handle(VXD_IOCTL_REQUEST &request);

    std::vector<PortRequest> Requests() const override;
    void ClearRequests() override;
    uint8_t Register(DWORD number) const override;
    void SetRegister(DWORD number, uint8_t value) override;
    DmaState EngineState() const override;
    DmaTransfer LastTransfer() const override;
    std::vector<CallbackRequest> Callbacks() const override;
    void FailRequests(DWORD code, DWORD error, bool writeOutputAnyway) override;

private:
    struct Failure {
        DWORD error;
        bool writeOutputAnyway;
    };

    DWORD Validate(const VXD_IOCTL_REQUEST &request) const;
    DWORD Carry(VXD_IOCTL_REQUEST &request);

    mutable std::mutex lock_;
    std::vector<PortRequest> requests_;
    uint8_t registers_[256] = {};
    DmaState state_ = DmaState::Idle;
    DmaTransfer transfer_ = {0, 0};
    std::vector<CallbackRequest> callbacks_;
    std::map<DWORD, Failure> failures_;
};

}  // namespace vexsim::vxd

#endif
