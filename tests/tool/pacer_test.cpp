// Real-time pacing against deadlines: on a clock the test moves itself,
// field k goes out k field periods after the pacing began, however long
// the work between fields takes, and a late field does not push the ones
// after it.
#include <gtest/gtest.h>

#include <vector>

#include "client/pacer.h"

namespace {

using vexsim::tool::FieldPacer;
using Clock = FieldPacer::Clock;

// 1001/60000 s, to the nanosecond.
constexpr std::chrono::nanoseconds kField(16'683'333);
constexpr std::chrono::microseconds kTolerance(1);

class Pacing : public ::testing::Test {
protected:
    // Does `work`, then waits for the next field; when it went out, from
    // the start.
    std::chrono::nanoseconds NextFieldAfter(std::chrono::nanoseconds work)
    {
        now_ += work;
        pacer_.WaitForNextField();
        return now_ - start_;
    }

    const Clock::time_point start_ = Clock::time_point() + std::chrono::hours(1);
    Clock::time_point now_ = start_;
    size_t sleeps_ = 0;
    FieldPacer pacer_{[this] { return now_; },
                      [this](Clock::time_point due) {
                          sleeps_++;
                          now_ = due;
                      }};
};

// A third of a period of work and more before each field: the fields
// still go out on their own times, with nothing added up.
TEST_F(Pacing, FieldsKeepTheirTimesWhateverTheWorkTakes)
{
    ASSERT_LT(std::chrono::abs(NextFieldAfter({}) - kField), kTolerance);
    for (int field = 2; field <= 90; field++) {
        const auto sent = NextFieldAfter(kField / 3 + std::chrono::microseconds(field * 50));
        ASSERT_LT(std::chrono::abs(sent - field * kField), kTolerance) << "field " << field;
    }
    EXPECT_EQ(pacer_.FieldsPaced(), 90u);
}

TEST_F(Pacing, ALateFieldGoesAtOnceAndTheNextKeepsItsTime)
{
    NextFieldAfter({});  // field 1, one period after the start
    const size_t slept = sleeps_;
    // Fields 2 and 3 are due at two and three periods; the work runs late.
    EXPECT_EQ(NextFieldAfter(kField * 5 / 2), kField + kField * 5 / 2);
    EXPECT_EQ(NextFieldAfter({}), kField + kField * 5 / 2);
    EXPECT_EQ(sleeps_, slept) << "no sleep for fields already due";
    EXPECT_LT(std::chrono::abs(NextFieldAfter({}) - 4 * kField), kTolerance);
}

}  // namespace
