// Every check of the pass, by category, in the order they run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/check/check.h"

namespace vexsim::check {

// The categories in run order.
const std::vector<std::string_view>& Categories();
// Every check, category by category.
const std::vector<Check>& AllChecks();

// The categories `--only` and `--skip` leave, in run order; an empty
// `only` means all. Empty on success, else which name is unknown.
std::string SelectCategories(const std::vector<std::string>& only,
                             const std::vector<std::string>& skip,
                             std::vector<std::string_view>* selected);

// The checks of each category, one file a category.
std::vector<Check> RegistrationChecks();
std::vector<Check> CatalogueChecks();
std::vector<Check> IntersectionChecks();
std::vector<Check> ClientRangeChecks();
std::vector<Check> OpenChecks();
std::vector<Check> StateChecks();
std::vector<Check> StreamingChecks();
std::vector<Check> RestartChecks();
std::vector<Check> SizeAndRateChecks();

std::vector<Check> PropertyChecks();
std::vector<Check> EventChecks();
std::vector<Check> PowerChecks();
std::vector<Check> CancellationChecks();
std::vector<Check> ConcurrencyChecks();
std::vector<Check> KernelChecks();

}  // namespace vexsim::check
