// Line 21's pop-on captions of channel 1 as a CEA-708 caption service:
// what a DTVCC receiver shows of them (window 0 of service 1), sent in
// cc_data triplets beside the CEA-608 pairs themselves.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexsim::gst {

class PopOnToService {
public:
    // One field-1 pair as sent (parity bits included).
    void Feed(uint8_t first, uint8_t second);
    // The DTVCC packets made since the last call, as cc_data triplets.
    std::vector<uint8_t> TakeCcData();
    void Reset();

private:
    void Control(uint8_t first, uint8_t second);
    void Show();
    void Send(const std::vector<uint8_t>& commands);

    bool loading_ = false;  // a pop-on caption is being built
    int row_ = 15;
    size_t column_ = 0;
    std::map<int, std::string> hidden_, shown_;  // row (1 to 15): its text
    uint8_t lastFirst_ = 0, lastSecond_ = 0;     // the control code just acted on
    unsigned sequence_ = 0;                      // of the DTVCC packets
    std::vector<uint8_t> ccData_;
};

}  // namespace vexsim::gst
