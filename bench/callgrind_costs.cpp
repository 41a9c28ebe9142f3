/*
 * Sums a callgrind dump in one pass, carrying two things from line to line: the object that owns
 * the costs that follow, and whether the next cost line belongs to a call. Object lines set the
 * first and a calls= line sets the second. Each self cost then goes to the process total, to its
 * object's entry and, on a match, to the requested object.
 */
#include "bench/callgrind_costs.h"

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace vexbench {

std::optional<DumpCost> ReadDumpCost(const std::string& path, const std::string& object)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    DumpCost cost;
    std::map<std::string, std::string> objects;  // compressed id -> file name
    bool inObject = false;
    std::string current;  // the object of the costs that follow
    bool callCost = false;  // the next cost line is a call's inclusive cost
    const std::string triggerTag = "desc: Trigger: Client Request: ";
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (line.rfind(triggerTag, 0) == 0) {
            cost.trigger = line.substr(triggerTag.size());
            continue;
        }
        const bool callee = line.rfind("cob=", 0) == 0;
        if (callee || line.rfind("ob=", 0) == 0) {
            // "(id) name" names an object, "(id)" refers back to it; a
            // callee's object names it as well.
            const std::string rest = line.substr(callee ? 4 : 3);
            std::string name = rest;
            if (!rest.empty() && rest[0] == '(') {
                const size_t close = rest.find(')');
                const std::string id = rest.substr(0, close + 1);
                // "(3) /lib/libc.so" stores "/lib/libc.so" under "(3)"; a later bare "(3)" skips
                // this and looks the name up.
                if (close + 1 < rest.size())
                    objects[id] = rest.substr(close + 2);
                name = objects[id];
            }
            // A callee's line only teaches the id: the caller's own costs resume after the call,
            // so the current object must stay.
            if (!callee) {
                inObject = name.size() >= object.size() &&
                           name.compare(name.size() - object.size(), object.size(), object) == 0;
                const size_t slash = name.rfind('/');
                current = slash == std::string::npos ? name : name.substr(slash + 1);
            }
            continue;
        }
        if (line.rfind("calls=", 0) == 0) {
            callCost = true;
            continue;
        }
        const char first = line[0];
        if (std::isdigit(static_cast<unsigned char>(first)) || first == '+' || first == '-' ||
            first == '*') {
            std::istringstream fields(line);
            std::string position;
            uint64_t instructions = 0;
            fields >> position >> instructions;
            // The callee's own lines already count this cost; adding it here would count it twice.
            if (!callCost) {
                cost.totalCost += instructions;
                cost.byObject[current] += instructions;
                if (inObject)
                    cost.objectCost += instructions;
            }
            callCost = false;
        }
    }
    // A readable file without cost lines gives zeros, not nullopt.
    return cost;
}

}  // namespace vexbench
