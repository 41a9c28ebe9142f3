// The driver module loaded into the host, with a simulated board for each
// adapter it starts. Verifier reports are recorded, and a test fails on
// any that it did not take itself.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/default_inf.h"
#include "sim/host/driver.h"

namespace vextest {

// A board installed from the installer INF, its decoder at 0x8A.
struct BoardSpec {
    vexsim::board::BoardConfig config = Decoder8A();
    std::string inf = std::string(vexsim::board::DefaultInf());

    static vexsim::board::BoardConfig Decoder8A();
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts an adapter on a new board; the board lives as long as the test.
    vexsim::host::Adapter& Start(const BoardSpec& spec = BoardSpec());
    vexsim::board::Board& BoardOf(size_t index = 0) { return *boards_.at(index); }
    size_t BoardCount() const { return boards_.size(); }

    // Removes every adapter and unloads the driver: true when it left no
    // pool and no thread behind.
    bool Unload();

    // Reports recorded so far, as "rule: detail"; the list is cleared.
    static std::vector<std::string> TakeReports();

    std::unique_ptr<vexsim::host::Driver> driver_;

private:
    std::vector<std::unique_ptr<vexsim::board::Board>> boards_;
};

}  // namespace vextest
