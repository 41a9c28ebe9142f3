/*
 * Plays the capture client for the checks: it obtains a format, tells streams apart by their
 * property sets and specifiers, sends properties and reads, and waits for the answers. CaptureKind
 * and FrameBytes take the capture kind and buffer size from the format, and WaitUntilHandedOver
 * and BuffersFilled follow the reads in DirectDraw's newest open capture device of that kind.
 * Separate functions count pool blocks and system threads, so that a check can compare before and
 * after.
 */
#include "tools/check/client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "sim/host/intersection.h"
#include "sim/kernel/pool.h"
#include "sim/kernel/threads.h"
#include "tools/check/published.h"

namespace vexsim::check {
namespace {

bool HasSpecifier(const std::vector<uint8_t>& range, const GUID& specifier)
{
    // HeadOf gives zeros for short bytes; the size test keeps those from matching an all-zero
    // specifier.
    return range.size() >= sizeof(KSDATARANGE) && SameGuid(HeadOf(range).Specifier, specifier);
}

// The newest capture device of that kind; a view with a null handle if none.
ddraw::CaptureDeviceView NewestDevice(DWORD kind)
{
    ddraw::CaptureDeviceView newest;
    // The last open match wins, which relies on CaptureDevices listing older devices first.
    for (const ddraw::CaptureDeviceView& device : ddraw::CaptureDevices())
        if (device.kind == kind && device.open)
            newest = device;
    return newest;
}

}  // namespace

// Sends the range to the driver for intersection with itself and returns the answer, cut to the
// size it reported. `stream` must be in the catalogue, as at() throws; an unreadable range or a
// bad answer gives an empty vector and sets `why`.
std::vector<uint8_t> OwnFormat(Session& session, ULONG stream, size_t range, std::string* why)
{
    const std::vector<std::vector<uint8_t>>& ranges = session.GetCatalogue().streams.at(stream).ranges;
    if (range >= ranges.size() || ranges[range].empty()) {
        *why = "stream " + std::to_string(stream) + " range " + std::to_string(range) +
               " cannot be read";
        return {};
    }
    const host::IntersectionReply reply =
        host::SendDataIntersection(*session.Adapter(), stream, ranges[range], kFormatBuffer);
    // Checked at both ends before the copy below relies on it: a full KSDATAFORMAT at least,
    // kFormatBuffer at most.
    const ULONG size = reply.result.actualBytesTransferred;
    if (reply.result.status != STATUS_SUCCESS || size < sizeof(KSDATAFORMAT) ||
        size > kFormatBuffer) {
        *why = "the data intersection of stream " + std::to_string(stream) + " range " +
               std::to_string(range) + " with itself answered " +
               StatusName(reply.result.status) + " with " + std::to_string(size) + " bytes";
        return {};
    }
    return std::vector<uint8_t>(reply.format.begin(), reply.format.begin() + size);
}

bool AnnouncesPropertySet(const StreamEntry& stream, const GUID& set)
{
    const PropertyTable table = StreamProperties(stream);
    // An entry with a null GUID pointer is passed over, not read through.
    for (ULONG i = 0; i < table.count; i++)
        if (table.sets[i].Set != nullptr && SameGuid(*table.sets[i].Set, set))
            return true;
    return false;
}

bool IsVideoPortStream(const StreamEntry& stream)
{
    return AnnouncesPropertySet(stream, KSPROPSETID_VPConfig) ||
           AnnouncesPropertySet(stream, KSPROPSETID_VPVBIConfig);
}

bool IsCaptureStream(const StreamEntry& stream)
{
    if (stream.info.DataFlow != KSPIN_DATAFLOW_OUT || !stream.info.DataAccessible ||
        stream.ranges.empty())
        return false;
    // The first range alone decides; one that could not be read is empty and matches neither.
    return HasSpecifier(stream.ranges[0], KSDATAFORMAT_SPECIFIER_VIDEOINFO) ||
           HasSpecifier(stream.ranges[0], KSDATAFORMAT_SPECIFIER_VBI);
}

bool IsFormatChange(const GUID& set, ULONG id)
{
    return (SameGuid(set, KSEVENTSETID_VPNotify) && id == KSEVENT_VPNOTIFY_FORMATCHANGE) ||
           (SameGuid(set, KSEVENTSETID_VPVBINotify) && id == KSEVENT_VPVBINOTIFY_FORMATCHANGE);
}

std::optional<int64_t> PictureNumberOf(const host::Request& read)
{
    const size_t at = offsetof(KS_FRAME_INFO, PictureNumber);
    int64_t picture = 0;
    // The whole field must fit: at offset 8, an extended header of 16 bytes is enough and one of
    // 12 gives nothing.
    if (read.Srb()->StreamObject->StreamHeaderMediaSpecific < at + sizeof picture)
        return std::nullopt;
    std::memcpy(&picture, reinterpret_cast<const uint8_t*>(read.StreamHeader() + 1) + at,
                sizeof picture);
    return picture;
}

DWORD CaptureKind(const std::vector<uint8_t>& format)
{
    // Whatever is not VBI counts as video, an empty format included.
    return HasSpecifier(format, KSDATAFORMAT_SPECIFIER_VBI) ? DDOPENCAPTURE_VBI
                                                            : DDOPENCAPTURE_VIDEO;
}

ULONG FrameBytes(const std::vector<uint8_t>& format)
{
    if (HasSpecifier(format, KSDATAFORMAT_SPECIFIER_VBI)) {
        if (auto vbi = RecordAt<KS_DATAFORMAT_VBIINFOHEADER>(format))
            return vbi->VBIInfoHeader.BufferSize;
    } else if (auto video = RecordAt<KS_DATAFORMAT_VIDEOINFOHEADER>(format)) {
        return video->VideoInfoHeader.bmiHeader.biSizeImage;
    }
    // Reached when the bytes are too short for the record of their kind; below a full head this
    // gives 0.
    return HeadOf(format).SampleSize;
}

host::PropertyReply StreamGet(host::Stream& stream, const GUID& set, ULONG id,
                              std::vector<uint8_t> data, size_t propertySize)
{
    return host::SendStreamProperty(
        stream, host::PropertyRecord(set, id, KSPROPERTY_TYPE_GET, propertySize), data);
}

NTSTATUS StreamSet(host::Stream& stream, const GUID& set, ULONG id,
                   const std::vector<uint8_t>& data)
{
    return host::SendStreamProperty(stream, host::PropertyRecord(set, id, KSPROPERTY_TYPE_SET),
                                    data)
        .result.status;
}

host::Request Read(host::Stream& stream, ULONG bytes, ULONG timeoutSeconds)
{
    host::DataParameters data;
    data.buffer.assign(bytes, 0);
    data.timeoutSeconds = timeoutSeconds;
    const ULONG extended = stream.StreamObject()->StreamHeaderMediaSpecific;
    // The extended header begins with its own size, the one part filled in here; a header under
    // four bytes has no room for it.
    if (extended >= sizeof(ULONG))
        data.extendedHeader = BytesOf(extended);
    return stream.SendDataAsync(SRB_READ_DATA, data);
}

std::vector<host::Request> SendReads(host::Stream& stream, const std::vector<uint8_t>& format,
                                     size_t count, ULONG timeoutSeconds)
{
    std::vector<host::Request> reads;
    for (size_t i = 0; i < count; i++)
        reads.push_back(Read(stream, FrameBytes(format), timeoutSeconds));
    return reads;
}

bool WaitAll(const std::vector<host::Request>& reads, std::chrono::milliseconds limit)
{
    // One deadline for all reads: with a limit of 1000 ms, a first read that takes 700 leaves 300
    // for the next.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (const host::Request& read : reads) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (!read.Wait(std::max(left, std::chrono::milliseconds(0))))
            return false;
    }
    return true;
}

bool WaitUntilHandedOver(DWORD kind, const std::vector<host::Request>& reads)
{
    const auto end = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        // Counted afresh each turn, as reads may complete meanwhile. With 4 reads, 1 of them back,
        // 3 held buffers are enough.
        size_t pending = 0;
        for (const host::Request& read : reads)
            pending += read.IsCompleted() ? 0 : 1;
        if (NewestDevice(kind).held.size() >= pending)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

uint64_t BuffersFilled(DWORD kind)
{
    // The count belongs to one device, so two readings compare only while the same device stays
    // the newest.
    return NewestDevice(kind).counters.buffersFilled;
}

Resources CurrentResources()
{
    Resources resources;
    for (const kernel::PoolBlock& block : kernel::LivePoolBlocks()) {
        resources.poolBytes += block.size;
        resources.poolBlocks++;
    }
    resources.threads = kernel::RunningSystemThreadCount();
    return resources;
}

Resources SettledResources()
{
    // A driver thread may still be ending; after 2 s whatever is left is counted as it stands.
    kernel::WaitForSystemThreads(std::chrono::seconds(2));
    return CurrentResources();
}

Resources SettleTo(const Resources& baseline)
{
    const auto end = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const Resources now = CurrentResources();
        // Equality is asked for, so falling below the baseline also waits out kPatience. The last
        // count is returned either way, and the caller has to compare it.
        if (now == baseline || std::chrono::steady_clock::now() > end)
            return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string Describe(const Resources& resources)
{
    return std::to_string(resources.poolBlocks) + " pool blocks of " +
           std::to_string(resources.poolBytes) + " bytes, " + std::to_string(resources.threads) +
           " system threads";
}

}  // namespace vexsim::check
