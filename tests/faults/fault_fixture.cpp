#include "tests/faults/fault_fixture.h"

#include <stdexcept>

#include "tests/support/reliability_log.h"

namespace faulttest {

const char kConfiguredInf[] =
    "[VexCap.AddReg]\n"
    "HKR,,I2cAddress,,\"0x8A\"\n"
    "HKR,,MUX0,,\"composite\"\n"
    "HKR,,MUX1,,\"svideo\"\n"
    "HKR,,DataWidth,,\"16\"\n"
    "HKR,,EmbeddedControl,,\"TRUE\"\n"
    "HKR,,OutputEnablePolarity,,\"1\"\n"
    "HKR,,DefaultDecoderWidth,,\"640\"\n";

void Tally::Write(const std::string& name) const
{
    vextest::WriteReliabilityRecord({"matrix", name, points_, outcomes_});
}

void FaultTest::TearDown()
{
    CaptureTest::TearDown();
    extraBoards_.clear();
}

vexsim::board::Board& FaultTest::NewBoard(const std::string& inf,
                                          const vexsim::board::BoardConfig& config)
{
    auto built = vexsim::board::BuildBoard(inf, config);
    EXPECT_TRUE(built.errors.empty());
    extraBoards_.push_back(std::move(built.board));
    return *extraBoards_.back();
}

vexsim::host::Adapter& FaultTest::StartOn(vexsim::board::Board& board)
{
    vexsim::host::AdapterConfig config;
    config.physicalDeviceObject = board.PhysicalDeviceObject();
    vexsim::host::Adapter* adapter = driver_->AddAdapter(config);
    if (adapter == nullptr)
        throw std::runtime_error("the host started no adapter");
    return *adapter;
}

void FaultTest::Remove(vexsim::host::Adapter& adapter)
{
    driver_->RemoveAdapter(&adapter);
}

}  // namespace faulttest
