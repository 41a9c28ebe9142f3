// Scripts: one action a line, run in order through the engine, for
// reproducible scenarios and bug reports.
//
//   # a comment; blank lines are skipped
//   load                      the driver and the board (the global options)
//   open STREAM [WxH]         0 capture (at WxH, 320x240 by default),
//                             1 video port, 2 VBI, 3 VBI video port,
//                             4 analog video input
//   state STREAM STATE        stop, acquire, pause or run
//   read STREAM K             K reads; the port runs until they complete or
//                             K + 12 frame periods have passed
//   get NAME | set NAME VALUE an adapter property (as `props` names them)
//   power D0|D1|D2|D3         the adapter's power state
//   mode-change | dos-box     a display event
//   surface STREAM            a new surface for a video-port stream
//   wait FIELDS               the port runs that many fields
//   close STREAM
//
// Every action prints one result line or more ("LINE ACTION: result"), or
// one JSON object each in JSON mode. A failed action does not stop the
// script.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "client/engine.h"

namespace vexsim::tool {

struct ScriptAction {
    unsigned line = 0;
    std::vector<std::string> words;
};

// The actions of a script, or the first bad line's error
// ("NAME:LINE: reason") in `error`.
std::vector<ScriptAction> ParseScript(std::istream& in, const std::string& name,
                                      std::string* error);

// Runs the actions, the first of them `load`, with that engine
// configuration; results to `out`, and the lines of the actions that
// failed (a status other than success, a stream not open, reads still
// waiting, a set the driver left unchanged) to `failed`. Empty when the
// script ran to its end, else why it could not go on.
std::string RunScript(const std::vector<ScriptAction>& actions, const EngineConfig& config,
                      bool json, std::ostream& out, std::vector<unsigned>* failed);

}  // namespace vexsim::tool
