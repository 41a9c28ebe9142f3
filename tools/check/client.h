// What the checks do as a capture application does: make a stream's format
// by the data intersection, tell the kinds of stream apart, send property
// requests and reads and wait for the driver's threads; and the pool and
// threads the kernel accounts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/names.h"
#include "platform/ksmedia.h"
#include "sim/ddraw/ddraw.h"
#include "sim/host/properties.h"
#include "sim/host/stream.h"
#include "tools/check/session.h"

namespace vexsim::check {

// Real time a check lets the driver take for what it must do on its own
// threads (hand reads to DirectDraw, give reads back, end its threads).
inline constexpr std::chrono::seconds kPatience{5};

// The buffer a client offers for the data intersection's format.
inline constexpr ULONG kFormatBuffer = 4096;

// The format the data intersection makes of range `range` of the stream
// with itself; empty, and `why`, when it does not give one.
std::vector<uint8_t> OwnFormat(Session& session, ULONG stream, size_t range, std::string* why);

bool AnnouncesPropertySet(const StreamEntry& stream, const GUID& set);
// A stream that feeds the video port: it carries a video-port set.
bool IsVideoPortStream(const StreamEntry& stream);
// A stream whose frames a client reads: an output with a video-info or
// VBI range.
bool IsCaptureStream(const StreamEntry& stream);
// The picture number in a completed read's frame information; none when
// the stream's extended header does not reach it.
std::optional<int64_t> PictureNumberOf(const host::Request& read);
// The video port's format-change event of either video-port event set.
bool IsFormatChange(const GUID& set, ULONG id);
// DDOPENCAPTURE_VIDEO or DDOPENCAPTURE_VBI, by the format's specifier.
DWORD CaptureKind(const std::vector<uint8_t>& format);
// What one read of the format needs.
ULONG FrameBytes(const std::vector<uint8_t>& format);

// A property request of the stream's own table and what came back; the
// property record is `propertySize` bytes, zeros after its KSPROPERTY.
host::PropertyReply StreamGet(host::Stream& stream, const GUID& set, ULONG id,
                              std::vector<uint8_t> data, size_t propertySize = sizeof(KSPROPERTY));
NTSTATUS StreamSet(host::Stream& stream, const GUID& set, ULONG id,
                   const std::vector<uint8_t>& data);

// "STOP", "ACQUIRE", "PAUSE", "RUN".
using tool::StateName;

// The reads a check sends: the buffer and an extended header whose size
// field says how much of it the client gave.
host::Request Read(host::Stream& stream, ULONG bytes,
                   ULONG timeoutSeconds = host::kDefaultTimeoutSeconds);
// `count` reads of one frame of `format` each.
std::vector<host::Request> SendReads(host::Stream& stream, const std::vector<uint8_t>& format,
                                     size_t count,
                                     ULONG timeoutSeconds = host::kDefaultTimeoutSeconds);

// Waits (in real time) until every read is completed or `limit` has passed
// for all of them together; true when all are.
bool WaitAll(const std::vector<host::Request>& reads,
             std::chrono::milliseconds limit = kPatience);

// Waits (in real time, bounded) until the newest capture device of that
// kind holds a buffer for every read of `reads` not yet completed, as the
// driver hands them to DirectDraw on its own thread; false when it does
// not.
bool WaitUntilHandedOver(DWORD kind, const std::vector<host::Request>& reads);
// Buffers DirectDraw filled so far for the newest device of that kind.
uint64_t BuffersFilled(DWORD kind);

// The pool and system threads the kernel accounts now.
struct Resources {
    size_t poolBytes = 0;
    size_t poolBlocks = 0;
    size_t threads = 0;
    bool operator==(const Resources& other) const
    {
        return poolBytes == other.poolBytes && poolBlocks == other.poolBlocks &&
               threads == other.threads;
    }
};
Resources CurrentResources();
// The resources once the system threads of streams closed before have had
// time to end: the baseline of a check.
Resources SettledResources();
// Waits (bounded) until the resources are back at `baseline`, as the
// threads of a closed stream end on their own; the ones then.
Resources SettleTo(const Resources& baseline);
std::string Describe(const Resources& resources);

}  // namespace vexsim::check
