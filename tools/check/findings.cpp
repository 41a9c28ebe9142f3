/*
 * Gathers what a check reports in four lists and turns them into one verdict. The first non-empty
 * list decides, in the order failures, not-run reasons, warnings, and its lines alone become the
 * text, so notes are shown only with an Ok outcome.
 */
#include "tools/check/check.h"

namespace vexsim::check {
namespace {

// Lines a result shows before it counts the rest.
constexpr size_t kShown = 4;

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size() && i < kShown; i++) {
        if (i > 0)
            text += "; ";
        text += lines[i];
    }
    // Six lines show the first four, then "; and 2 more".
    if (lines.size() > kShown)
        text += "; and " + std::to_string(lines.size() - kShown) + " more";
    return text;
}

}  // namespace

void Findings::Fail(std::string what)
{
    failures_.push_back(std::move(what));
}

void Findings::Warn(std::string what)
{
    warnings_.push_back(std::move(what));
}

void Findings::Note(std::string what)
{
    notes_.push_back(std::move(what));
}

void Findings::NotRun(std::string why)
{
    notRun_.push_back(std::move(why));
}

Outcome Findings::ToOutcome() const
{
    if (!failures_.empty())
        return {Verdict::Fail, Joined(failures_)};
    if (!notRun_.empty())
        return {Verdict::NotRun, Joined(notRun_)};
    if (!warnings_.empty())
        return {Verdict::Warn, Joined(warnings_)};
    return {Verdict::Ok, Joined(notes_)};
}

}  // namespace vexsim::check
