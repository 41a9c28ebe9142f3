// Outcome figures of fault matrices and stress runs. When the environment
// names a file in VEX_RELIABILITY_LOG, each record is appended to it as one
// JSON line; otherwise nothing is written.
#pragma once

#include <map>
#include <string>

namespace vextest {

struct ReliabilityRecord {
    std::string suite;  // "matrix" or "stress"
    std::string name;   // what was exercised, e.g. "pool: bring-up"
    long points = 0;    // fault points or runs enumerated
    std::map<std::string, long> outcomes;  // outcome -> how many points had it
};

void WriteReliabilityRecord(const ReliabilityRecord& record);

}  // namespace vextest
