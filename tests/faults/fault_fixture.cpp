/*
 * Builds boards beyond the fixture's own and starts or removes adapters on them; a board stays
 * owned here until teardown, even after Remove takes its adapter away.
 */
#include "tests/faults/fault_fixture.h"

#include <stdexcept>

#include "sim/board/default_inf.h"
#include "sim/board/inf_edit.h"
#include "tests/support/reliability_log.h"

namespace faulttest {

const std::string& ConfiguredInf()
{
    // Input 0 stays composite, which no connector at all differs from.
    static const std::string inf = vexsim::board::InfWithValues(
        vexsim::board::DefaultInf(), {{"MUX1", "svideo"},
                                      {"DataWidth", "16"},
                                      {"EmbeddedControl", "TRUE"},
                                      {"OutputEnablePolarity", "1"},
                                      {"DefaultDecoderWidth", "640"}});
    return inf;
}

void Tally::Write(const std::string& name) const
{
    // An outcome that never happened is absent from the map rather than zero, since Count adds a
    // key only when it happened.
    vextest::WriteReliabilityRecord({"matrix", name, points_, outcomes_});
}

void FaultTest::TearDown()
{
    CaptureTest::TearDown();
    // Boards go last, because adapters were started on their physical device objects and the base
    // teardown runs before this.
    extraBoards_.clear();
}

vexsim::board::Board& FaultTest::NewBoard(const std::string& inf,
                                          const vexsim::board::BoardConfig& config)
{
    auto built = vexsim::board::BuildBoard(inf, config);
    EXPECT_TRUE(built.errors.empty());
    extraBoards_.push_back(std::move(built.board));
    // The reference survives later NewBoard calls: the vector may move its pointers, not the
    // boards.
    return *extraBoards_.back();
}

vexsim::host::Adapter& FaultTest::StartOn(vexsim::board::Board& board)
{
    vexsim::host::AdapterConfig config;
    config.physicalDeviceObject = board.PhysicalDeviceObject();
    vexsim::host::Adapter* adapter = driver_->AddAdapter(config);
    // The reference returned cannot be null, so a failed start ends the test here.
    if (adapter == nullptr)
        throw std::runtime_error("the host started no adapter");
    return *adapter;
}

void FaultTest::Remove(vexsim::host::Adapter& adapter)
{
    driver_->RemoveAdapter(&adapter);
}

}  // namespace faulttest
