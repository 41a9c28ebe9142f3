/*
 * Writes check results to a stream in two ways. The text form prints and flushes a line as each
 * result comes in, while the JSON form gathers them and prints a single document at the end. JSON
 * output therefore depends on Finish being called, and a pass that ends before it prints none.
 */
#include "tools/check/report.h"

#include <nlohmann/json.hpp>

namespace vexsim::check {
namespace {

// Words for the JSON result field; a verdict outside the three named cases reads as "fail".
const char* VerdictWord(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Ok:
        return "ok";
    case Verdict::Warn:
        return "warn";
    case Verdict::NotRun:
        return "not run";
    default:
        return "fail";
    }
}

}  // namespace

void TextReporter::Result(const Check& check, const Outcome& outcome)
{
    out_ << check.name << ": ";
    switch (outcome.verdict) {
    case Verdict::Ok:
        out_ << "ok";
        // An ok may carry a note, shown in brackets; the other verdicts print their reason even
        // when it is empty.
        if (!outcome.why.empty())
            out_ << " (" << outcome.why << ")";
        break;
    case Verdict::Warn:
        out_ << "warn: " << outcome.why;
        break;
    case Verdict::Fail:
        out_ << "FAIL: " << outcome.why;
        break;
    case Verdict::NotRun:
        out_ << "not run: " << outcome.why;
        break;
    }
    out_ << std::endl;
}

void TextReporter::Finish(std::string_view driver, const Totals& totals)
{
    out_ << "\nTotal for " << driver << ": " << totals.total << ", Succeeded: " << totals.succeeded
         << ", Failed: " << totals.failed << ", Warnings: " << totals.warnings
         << ", Not run: " << totals.notRun << std::endl;
}

void JsonReporter::Result(const Check& check, const Outcome& outcome)
{
    // Pairs that each begin with a string make nlohmann build an object, and ordered_json keeps
    // the keys in this order.
    checks_.push_back({{"check", check.name},
                       {"category", check.category},
                       {"rule", check.rule},
                       {"result", VerdictWord(outcome.verdict)},
                       {"why", outcome.why}});
}

void JsonReporter::Finish(std::string_view driver, const Totals& totals)
{
    // checks_ starts as an empty array, so a pass without results still prints [] and not null.
    const nlohmann::ordered_json document = {{"driver", driver},
                                             {"checks", checks_},
                                             {"totals",
                                              {{"total", totals.total},
                                               {"succeeded", totals.succeeded},
                                               {"failed", totals.failed},
                                               {"warnings", totals.warnings},
                                               {"not_run", totals.notRun}}}};
    out_ << document.dump() << std::endl;
}

}  // namespace vexsim::check
