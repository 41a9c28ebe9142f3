// One capture through a stream, made once and shared by the streaming
// checks: the video-port streams connected and running, the stream opened
// with its own format and a master clock, run, and read until it has given
// the frames asked for, with a few fields skipped half-way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ksmedia.h"
#include "sim/host/stream.h"
#include "tools/check/session.h"

namespace vexsim::check {

// Reads kept with the driver during a capture.
inline constexpr size_t kReadsInFlight = 4;
// Frames the port skips half-way through a capture.
inline constexpr DWORD kSkippedFrames = 2;

struct CapturedFrame {
    NTSTATUS status = 0;
    KSSTREAM_HEADER header{};      // as the read completed
    std::vector<uint8_t> extended; // the extended header as it completed
    LONGLONG clockAtCompletion = 0;  // the master clock when the client saw it
};

struct CaptureRun {
    std::string error;  // why the capture could not be made
    std::vector<uint8_t> format;
    ULONG extendedBytes = 0;  // the stream's StreamHeaderMediaSpecific
    DWORD fieldsPerFrame = 1;
    // Reads completed while the stream ran, in the order sent: those with
    // data, and the number that came back empty.
    std::vector<CapturedFrame> frames;
    unsigned emptyReads = 0;
    // Why the frames stopped before all came; empty when they did not.
    std::string stall;
    // The stream's dropped-frames property after the frames, when it has
    // one.
    std::optional<KSPROPERTY_DROPPEDFRAMES_CURRENT_S> dropped;
    NTSTATUS droppedStatus = STATUS_SUCCESS;
};

const CaptureRun& CaptureRunOf(Session& session, ULONG stream);

// The stream's dropped-frames property now, into the run; nothing when the
// stream does not announce it.
void ReadDroppedFrames(host::Stream& stream, const StreamEntry& entry, CaptureRun& run);

class OpenedStreams;

// The video ports started and stream `number` opened (in STOP) with the
// run's format, or when it has none the format of its first range, and
// given the master clock when `withClock`: the run's format, extended
// header size and fields a frame are set. Null, with the run's error, when
// it cannot be had.
host::Stream* OpenForCapture(Session& session, OpenedStreams& streams, ULONG number,
                             CaptureRun& run, bool withClock);

// Reads of a running capture stream, kReadsInFlight of them kept with the
// driver while it reads frames; what comes back goes into the run.
class FrameReader {
public:
    // `run` holds the stream's format, extended header size and fields a
    // frame.
    FrameReader(Session& session, host::Stream& stream, CaptureRun& run);
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Steps fields until `count` more frames came back, skipping
    // kSkippedFrames frames half-way when `skip`; false, with the run's
    // stall, when they stopped coming. Reads still with the driver stay
    // there.
    bool ReadFrames(size_t count, bool skip = false);
    // Sends reads until kReadsInFlight are with the driver.
    void Queue();
    // Once the stream is stopped: waits (bounded) until every read is
    // back, as STOP returns them, the filled ones going into the run;
    // false when one is not. The reads after it are new ones.
    bool TakeBack();
    // `frames` frames' fields pass with no field arriving.
    void Skip(DWORD frames);

private:
    void Keep(const host::Request& read);

    Session& session_;
    host::Stream& stream_;
    CaptureRun& run_;
    std::vector<host::Request> queued_;
};

}  // namespace vexsim::check
