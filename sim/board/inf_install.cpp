/*
 * Finds which AddReg sections of an INF document would be installed. FindInstalledAddReg either
 * collects sections by the end of their name or follows the chain from manufacturer to models to
 * install section, with InstallSection doing the first half and AddRegOfInstallSection the second.
 * A broken link in the first half ends the search with one error, while bad AddReg entries are
 * gathered and the search goes on. The result holds pointers into the document, which must outlive
 * it.
 */
#include "sim/board/inf_install.h"

#include <optional>
#include <string>

namespace vexsim::board::inf {
namespace {

std::string Bracketed(std::string_view name)
{
    return "[" + std::string(name) + "]";
}

// The first line of the sections, or null when they have none.
const Line* FirstLine(const std::vector<const Section*>& sections)
{
    // Sections that share a name are treated as one, so an empty first one does not hide the lines
    // of the next.
    for (const Section* section : sections) {
        if (!section->lines.empty())
            return &section->lines.front();
    }
    return nullptr;
}

// The line is kept so that a missing install section can be reported where the model names it.
struct NamedSection {
    std::string name;
    unsigned namedAt;  // the line that names it
};

// The install section of the first model of the first manufacturer.
std::optional<NamedSection> InstallSection(const Document& document,
                                           const std::vector<const Section*>& manufacturers,
                                           std::vector<InfError>& errors)
{
    const Line* entry = FirstLine(manufacturers);
    if (entry == nullptr) {
        // front() needs a non-empty list, which FindInstalledAddReg ensures before calling.
        errors.push_back({manufacturers.front()->line, "[Manufacturer] names no models section"});
        return std::nullopt;
    }
    Directive manufacturer;
    if (std::optional<std::string> reason = ParseDirective(entry->text, manufacturer)) {
        errors.push_back({entry->number, std::move(*reason)});
        return std::nullopt;
    }
    // Only the first value counts as the section name; further values on the line are ignored.
    const std::string modelsName =
        manufacturer.values.empty() ? std::string() : manufacturer.values.front().text;
    if (modelsName.empty()) {
        errors.push_back({entry->number, "[Manufacturer] names no models section"});
        return std::nullopt;
    }

    const std::vector<const Section*> models = FindSections(document, modelsName);
    if (models.empty()) {
        errors.push_back(
            {entry->number, "models section " + Bracketed(modelsName) + " is missing"});
        return std::nullopt;
    }
    const Line* first = FirstLine(models);
    if (first == nullptr) {
        errors.push_back({models.front()->line,
                          "models section " + Bracketed(modelsName) + " names no device"});
        return std::nullopt;
    }
    Directive model;
    if (std::optional<std::string> reason = ParseDirective(first->text, model)) {
        errors.push_back({first->number, std::move(*reason)});
        return std::nullopt;
    }
    // The hardware ID must be present but is not compared with anything. For a line with the
    // values VexCap.Install and an ID, the result is VexCap.Install and that line's number.
    if (model.key.empty() || model.values.size() < 2 || model.values[0].text.empty() ||
        model.values[1].text.empty()) {
        errors.push_back(
            {first->number, "a model takes description = install section, hardware ID"});
        return std::nullopt;
    }
    return NamedSection{model.values[0].text, first->number};
}

// The install section as the family names it: the NT family's decorated
// form where the text has one.
std::vector<const Section*> FamilyInstallSections(const Document& document,
                                                  const std::string& name, Family family)
{
    if (family == Family::Nt) {
        // The more specific form is tried first, and the first one found is used alone, even if it
        // has no lines. VexCap.Install is thus looked up as VexCap.Install.NTx86, then
        // VexCap.Install.NT, then undecorated.
        for (const char* decoration : {".NTx86", ".NT"}) {
            std::vector<const Section*> decorated = FindSections(document, name + decoration);
            if (!decorated.empty())
                return decorated;
        }
    }
    return FindSections(document, name);
}

// The sections the AddReg= directives of the install section name.
void AddRegOfInstallSection(const Document& document, const NamedSection& installSection,
                            Family family, InstalledAddReg& installed)
{
    const std::vector<const Section*> install =
        FamilyInstallSections(document, installSection.name, family);
    if (install.empty()) {
        installed.errors.push_back(
            {installSection.namedAt,
             "install section " + Bracketed(installSection.name) + " is missing"});
        return;
    }
    for (const Section* section : install) {
        for (const Line& line : section->lines) {
            Directive directive;
            const std::optional<std::string> reason = ParseDirective(line.text, directive);
            // The key is tested before the parse result, so malformed lines are reported only if
            // their key reads AddReg; other directives are passed over.
            if (!EqualsIgnoringCase(directive.key, "AddReg"))
                continue;
            if (reason) {
                installed.errors.push_back({line.number, *reason});
                continue;
            }
            for (const Field& value : directive.values) {
                const std::vector<const Section*> named = FindSections(document, value.text);
                if (value.text.empty())
                    installed.errors.push_back({line.number, "AddReg names an empty section"});
                else if (named.empty())
                    installed.errors.push_back(
                        {line.number, "AddReg section " + Bracketed(value.text) + " is missing"});
                // Sections are added in the order named, and one named twice is listed twice. The
                // order matters because later values replace earlier ones of the same name.
                installed.sections.insert(installed.sections.end(), named.begin(), named.end());
            }
        }
    }
}

}  // namespace

InstalledAddReg FindInstalledAddReg(const Document& document, Family family)
{
    InstalledAddReg installed;
    const std::vector<const Section*> manufacturers = FindSections(document, "Manufacturer");
    if (manufacturers.empty()) {
        // Iterates by reference because the addresses are kept; a copy would leave dangling
        // pointers.
        for (const Section& section : document.sections) {
            if (EndsWithIgnoringCase(section.name, "AddReg"))
                installed.sections.push_back(&section);
        }
        return installed;
    }
    // When this gives nothing, the reason is already in installed.errors and the section list
    // stays empty.
    if (const std::optional<NamedSection> install =
            InstallSection(document, manufacturers, installed.errors))
        AddRegOfInstallSection(document, *install, family, installed);
    return installed;
}

}  // namespace vexsim::board::inf
