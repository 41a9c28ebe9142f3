/*
 * Joins the checks of the category factories into one list and turns include and exclude lists
 * into the categories to run. Both tables are static locals, built on first use and then shared by
 * reference. Only a check's category string ties the two tables together, so a check whose string
 * is absent from the category table is not reached through a selection made here.
 */
#include "tools/check/registry.h"

#include <algorithm>

namespace vexsim::check {
namespace {

bool Known(const std::string& name)
{
    const std::vector<std::string_view>& all = Categories();
    return std::find(all.begin(), all.end(), name) != all.end();
}

bool Listed(const std::vector<std::string>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const std::vector<std::string_view>& Categories()
{
    static const std::vector<std::string_view> kCategories = {
        "registration", "catalogue", "intersection", "open",  "states", "streaming",
        "properties",   "events",    "power",        "cancellation", "concurrency", "kernel"};
    return kCategories;
}

const std::vector<Check>& AllChecks()
{
    static const std::vector<Check> kChecks = [] {
        std::vector<Check> all;
        // The order here is the run order within a category. Factories may share a category:
        // RestartChecks files its checks under "streaming".
        for (std::vector<Check> (*category)() :
             {RegistrationChecks, CatalogueChecks, IntersectionChecks, ClientRangeChecks,
              OpenChecks, StateChecks, StreamingChecks, RestartChecks, SizeAndRateChecks,
              PropertyChecks, EventChecks, PowerChecks, CancellationChecks, ConcurrencyChecks,
              KernelChecks}) {
            const std::vector<Check> checks = category();
            all.insert(all.end(), checks.begin(), checks.end());
        }
        return all;
    }();
    return kChecks;
}

std::string SelectCategories(const std::vector<std::string>& only,
                             const std::vector<std::string>& skip,
                             std::vector<std::string_view>* selected)
{
    // Both lists are vetted before selected is touched, so an unknown name leaves the caller's
    // vector as it was.
    for (const std::vector<std::string>* names : {&only, &skip})
        for (const std::string& name : *names)
            if (!Known(name))
                return "unknown category " + name;
    selected->clear();
    // Walking the table gives run order and drops duplicates; a name in both lists is skipped.
    for (std::string_view category : Categories())
        if ((only.empty() || Listed(only, category)) && !Listed(skip, category))
            selected->push_back(category);
    return {};
}

}  // namespace vexsim::check
