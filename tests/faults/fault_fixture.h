// The capture fixture with what a fault matrix adds: boards started as
// extra adapters beside the fixture's own (a fault armed between the
// board's wiring and the adapter's start), the outcome tally that each
// matrix records once, and the checks every point ends with.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/capture/capture_fixture.h"

namespace faulttest {

using namespace capturetest;

// How many points of a matrix had each outcome.
class Tally {
public:
    void Count(const std::string& outcome, bool happened = true)
    {
        if (happened)
            ++outcomes_[outcome];
    }
    void Point() { ++points_; }
    long Points() const { return points_; }
    long Of(const std::string& outcome) const
    {
        const auto found = outcomes_.find(outcome);
        return found == outcomes_.end() ? 0 : found->second;
    }
    // One reliability record for the whole matrix.
    void Write(const std::string& name) const;

private:
    long points_ = 0;
    std::map<std::string, long> outcomes_;
};

// The installer INF with every configuration value changed from what its
// absence gives, so that a value the driver cannot read shows on the chip
// or in the crossbar.
const std::string& ConfiguredInf();

class FaultTest : public CaptureTest {
protected:
    void TearDown() override;

    // A board wired to the registry text, not yet started.
    vexsim::board::Board& NewBoard(
        const std::string& inf = ConfiguredInf(),
        const vexsim::board::BoardConfig& config = vextest::BoardSpec::Decoder8A());
    // Starts an adapter on the board; the host sends the start-up requests.
    vexsim::host::Adapter& StartOn(vexsim::board::Board& board);
    void Remove(vexsim::host::Adapter& adapter);

    // Verifier reports since the last call, as "rule: detail".
    std::vector<std::string> Reports() { return TakeReports(); }

private:
    std::vector<std::unique_ptr<vexsim::board::Board>> extraBoards_;
};

}  // namespace faulttest
