// The streams a check opens, as a capture application opens them: each
// with its own format, stepped through the states as the host steps them,
// the video-port ones handed the DirectDraw objects their client owns.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/host/stream.h"
#include "tools/check/session.h"

namespace vexsim::check {

// Streams a check opened, with the state each is in. Each is stopped and
// closed when the group goes, the last opened first.
class OpenedStreams {
public:
    explicit OpenedStreams(Session& session) : session_(session) {}
    OpenedStreams(const OpenedStreams&) = delete;
    OpenedStreams& operator=(const OpenedStreams&) = delete;
    ~OpenedStreams() { CloseAll(); }

    // Opens stream `number` with the format of its first range; null and
    // `why` when the open fails.
    host::Stream* Open(ULONG number, std::string* why);
    // The same with `format`, which `which` names in `why`.
    host::Stream* Open(ULONG number, const std::vector<uint8_t>& format, const std::string& which,
                       std::string* why);
    // Opens every video-port stream, hands it DirectDraw, the port and a
    // surface, and runs it, as a capture through the port needs; empty on
    // success.
    std::string StartVideoPorts();
    // The same for video-port stream `number` alone.
    std::string StartVideoPort(ULONG number);
    // Hands an open video-port stream DirectDraw, the port and a surface;
    // empty on success.
    std::string Connect(host::Stream& stream);
    std::vector<host::Stream*> VideoPorts() const { return videoPorts_; }
    // The first open instance of stream `number`, or null.
    host::Stream* Find(ULONG number) const;
    // Hands every video-port stream a new surface, as after a display
    // change; empty on success.
    std::string NewSurfaces();

    // SRB_SET_STREAM_STATE to `state` as it is; the state is kept when the
    // driver answers success.
    host::RequestResult SetState(host::Stream& stream, KSSTATE state);
    // Steps the stream to `state` through the states in between, as the
    // host does; empty, or which step was refused.
    std::string Walk(host::Stream& stream, KSSTATE state);
    KSSTATE StateOf(host::Stream& stream) const;
    // Stops (through the states in between) and closes the stream: the
    // close's status.
    NTSTATUS Close(host::Stream* stream);
    // Closes the stream in the state it is in, as a client that goes away
    // does.
    NTSTATUS CloseWithoutStop(host::Stream* stream);
    void CloseAll();

private:
    NTSTATUS Close(host::Stream* stream, bool stopFirst);
    std::string HandSurface(host::Stream& stream);

    Session& session_;
    std::vector<host::Stream*> opened_;
    std::vector<host::Stream*> videoPorts_;
    std::map<host::Stream*, KSSTATE> states_;
    std::map<host::Stream*, ULONG> surfacePitch_;
};

}  // namespace vexsim::check
