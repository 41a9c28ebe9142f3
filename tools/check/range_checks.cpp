// Every size and rate of each video-info range: the data intersection of
// the range with client ranges that ask for its smallest and largest
// pictures, a step above the smallest, one in the middle and one a step
// below the largest, at its shortest and longest frame intervals, and with
// a client range that allows only pictures the stream cannot give; then
// each capture stream opened and run at three sizes and two rates.
#include <algorithm>
#include <cstdlib>

#include "sim/host/intersection.h"
#include "tools/check/capture_run.h"
#include "tools/check/client.h"
#include "tools/check/formats.h"
#include "tools/check/opened_streams.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"
#include "tools/check/runner.h"

namespace vexsim::check {
namespace {

// Frames each size and rate is run for.
constexpr size_t kFramesAPicture = 2;

struct Picture {
    LONG width = 0;
    LONG height = 0;
    LONGLONG interval = 0;
    std::string Name() const
    {
        return std::to_string(width) + "x" + std::to_string(height) + " at " +
               std::to_string(interval);
    }
};

bool IsVideoInfoRange(const std::vector<uint8_t>& range)
{
    return range.size() >= sizeof(KS_DATARANGE_VIDEO) &&
           SameGuid(HeadOf(range).Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO);
}

LONG Step(int granularity)
{
    return granularity > 0 ? granularity : 1;
}

// On the output steps, from the smallest.
LONG Middle(LONG min, LONG max, int granularity)
{
    const LONG step = Step(granularity);
    return min + (max - min) / 2 / step * step;
}

// The longest frame interval a run of a few frames waits for.
constexpr LONGLONG kSlowestRun = 4 * kFieldPeriod * 2;

// The pictures a client asks the range for: for the intersection (`all`)
// at the range's longest frame interval too and with the steps between
// the ends, for a run at the longest one a few frames take.
std::vector<Picture> PicturesOf(const KS_DATARANGE_VIDEO& range, bool all)
{
    const KS_VIDEO_STREAM_CONFIG_CAPS& caps = range.ConfigCaps;
    const SIZE& min = caps.MinOutputSize;
    const SIZE& max = caps.MaxOutputSize;
    const LONG stepX = Step(caps.OutputGranularityX);
    const LONG stepY = Step(caps.OutputGranularityY);
    const LONGLONG fast = caps.MinFrameInterval;
    const LONGLONG slow =
        all ? caps.MaxFrameInterval : std::min(caps.MaxFrameInterval, std::max(fast, kSlowestRun));
    const Picture middle{Middle(min.cx, max.cx, caps.OutputGranularityX),
                         Middle(min.cy, max.cy, caps.OutputGranularityY), fast};
    std::vector<Picture> pictures = {{min.cx, min.cy, fast}, {max.cx, max.cy, fast},
                                     middle, {max.cx, max.cy, slow}};
    if (all) {
        pictures.push_back({min.cx, min.cy, slow});
        if (min.cx + stepX <= max.cx && min.cy + stepY <= max.cy) {
            pictures.push_back({min.cx + stepX, min.cy + stepY, fast});
            pictures.push_back({max.cx - stepX, max.cy - stepY, fast});
        }
    }
    std::vector<Picture> distinct;
    for (const Picture& picture : pictures)
        if (std::none_of(distinct.begin(), distinct.end(), [&](const Picture& seen) {
                return seen.width == picture.width && seen.height == picture.height &&
                       seen.interval == picture.interval;
            }))
            distinct.push_back(picture);
    return distinct;
}

// The stream's range with its picture asking for `picture`: the client's.
std::vector<uint8_t> ClientRange(const std::vector<uint8_t>& range, const Picture& picture)
{
    KS_DATARANGE_VIDEO video = *RecordAt<KS_DATARANGE_VIDEO>(range);
    KS_BITMAPINFOHEADER& bitmap = video.VideoInfoHeader.bmiHeader;
    bitmap.biWidth = picture.width;
    bitmap.biHeight = bitmap.biHeight < 0 ? -picture.height : picture.height;
    bitmap.biSizeImage = ImageSize(picture.width, picture.height, bitmap.biBitCount);
    video.VideoInfoHeader.AvgTimePerFrame = picture.interval;
    std::vector<uint8_t> client = range;
    std::memcpy(client.data(), &video, sizeof video);
    return client;
}

// The format the intersection makes of the client's range for the
// picture; empty, with a failure, when it gives none or another picture.
std::vector<uint8_t> FormatFor(Session& session, ULONG stream, const std::vector<uint8_t>& range,
                               const Picture& picture, const std::string& what,
                               Findings& findings)
{
    const host::IntersectionReply reply = host::SendDataIntersection(
        *session.Adapter(), stream, ClientRange(range, picture), kFormatBuffer);
    const ULONG bytes = reply.result.actualBytesTransferred;
    if (reply.result.status != STATUS_SUCCESS || bytes < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) ||
        bytes > reply.format.size()) {
        findings.Fail(what + " answered " + StatusName(reply.result.status) + " with " +
                      std::to_string(bytes) + " bytes; the contract wants a format");
        return {};
    }
    std::vector<uint8_t> format(reply.format.begin(), reply.format.begin() + bytes);
    const KS_VIDEOINFOHEADER info = RecordAt<KS_DATAFORMAT_VIDEOINFOHEADER>(format)->VideoInfoHeader;
    const Picture made{info.bmiHeader.biWidth, std::abs(info.bmiHeader.biHeight),
                       info.AvgTimePerFrame};
    if (made.width != picture.width || made.height != picture.height ||
        made.interval != picture.interval) {
        findings.Fail(what + " made a format of " + made.Name() +
                      "; the contract wants the picture the client asked for");
        return {};
    }
    CheckFormatInRange(format, range, what, findings);
    return format;
}

// Every video-info range of every stream, with its name.
template <typename Body>
void ForEachVideoRange(Session& session, Findings& findings, Body body)
{
    if (!NeedsAdapter(session, findings))
        return;
    size_t ranges = 0;
    for (const StreamEntry& entry : session.GetCatalogue().streams)
        for (size_t i = 0; i < entry.ranges.size(); i++)
            if (IsVideoInfoRange(entry.ranges[i])) {
                ranges++;
                body(entry, entry.ranges[i],
                     StreamName(entry.number) + " range " + std::to_string(i));
            }
    if (ranges == 0)
        findings.NotRun("no video-info range");
}

void CheckClientRanges(Session& session, Findings& findings)
{
    size_t probes = 0;
    ForEachVideoRange(session, findings, [&](const StreamEntry& entry,
                                             const std::vector<uint8_t>& range,
                                             const std::string& where) {
        const KS_DATARANGE_VIDEO video = *RecordAt<KS_DATARANGE_VIDEO>(range);
        for (const Picture& picture : PicturesOf(video, true)) {
            probes++;
            FormatFor(session, entry.number, range, picture,
                      where + " asked for " + picture.Name(), findings);
        }
        // A client whose range allows only pictures past the stream's.
        KS_DATARANGE_VIDEO outside = video;
        KS_VIDEO_STREAM_CONFIG_CAPS& caps = outside.ConfigCaps;
        caps.MinOutputSize = {caps.MaxOutputSize.cx + Step(caps.OutputGranularityX),
                              caps.MaxOutputSize.cy + Step(caps.OutputGranularityY)};
        caps.MaxOutputSize = caps.MinOutputSize;
        std::vector<uint8_t> client = range;
        std::memcpy(client.data(), &outside, sizeof outside);
        const Picture past{caps.MinOutputSize.cx, caps.MinOutputSize.cy,
                           video.ConfigCaps.MinFrameInterval};
        client = ClientRange(client, past);
        const host::IntersectionReply reply =
            host::SendDataIntersection(*session.Adapter(), entry.number, client, kFormatBuffer);
        probes++;
        if (NT_SUCCESS(reply.result.status))
            findings.Fail(where + " with a client range of only " + past.Name() +
                          ", past its largest picture, answered " +
                          StatusName(reply.result.status) +
                          "; the contract wants it refused (STATUS_NO_MATCH)");
    });
    findings.Note(std::to_string(probes) + " client ranges");
}

// The stream run for a few frames of the run's format: each whole.
void RunPicture(Session& session, OpenedStreams& streams, host::Stream& stream, CaptureRun& run,
                const std::string& what, Findings& findings)
{
    if (std::string why = streams.Walk(stream, KSSTATE_RUN); !why.empty()) {
        findings.Fail(what + ": " + why);
        return;
    }
    FrameReader reader(session, stream, run);
    if (!reader.ReadFrames(kFramesAPicture))
        findings.Fail(what + ": " + std::to_string(run.frames.size()) + " of " +
                      std::to_string(kFramesAPicture) + " frames came: " + run.stall);
    streams.Walk(stream, KSSTATE_STOP);
    reader.TakeBack();
    const ULONG image = FrameBytes(run.format);
    for (size_t i = 0; i < run.frames.size(); i++)
        if (run.frames[i].header.DataUsed != image)
            findings.Fail(what + " frame " + std::to_string(i + 1) + ": DataUsed " +
                          std::to_string(run.frames[i].header.DataUsed) + " for a format of " +
                          std::to_string(image) + "-byte frames");
}

void CheckSizesAndRates(Session& session, Findings& findings)
{
    size_t runs = 0;
    ForEachVideoRange(session, findings, [&](const StreamEntry& entry,
                                             const std::vector<uint8_t>& range,
                                             const std::string& where) {
        if (!IsCaptureStream(entry))
            return;
        const KS_DATARANGE_VIDEO video = *RecordAt<KS_DATARANGE_VIDEO>(range);
        for (const Picture& picture : PicturesOf(video, false)) {
            const std::string what = where + " at " + picture.Name();
            std::vector<uint8_t> format =
                FormatFor(session, entry.number, range, picture, what, findings);
            if (format.empty())
                continue;
            CaptureRun run;
            run.format = format;
            OpenedStreams streams(session);
            host::Stream* stream = OpenForCapture(session, streams, entry.number, run, true);
            if (stream == nullptr) {
                findings.Fail(what + ": " + run.error);
                continue;
            }
            runs++;
            RunPicture(session, streams, *stream, run, what, findings);
        }
    });
    findings.Note(std::to_string(runs) + " sizes and rates run");
}

}  // namespace

std::vector<Check> ClientRangeChecks()
{
    return {
        {"intersection.client-ranges", "intersection",
         "client ranges asking for each video-info range's smallest, largest, stepped and "
         "middle pictures at its shortest and longest frame intervals get that picture in a "
         "format inside the range; one allowing only pictures past the range's is refused",
         CheckClientRanges},
    };
}

std::vector<Check> SizeAndRateChecks()
{
    return {
        {"streaming.sizes-and-rates", "streaming",
         "each capture stream opened at its smallest, middle and largest picture and its two "
         "frame intervals delivers whole frames of that format",
         CheckSizesAndRates},
    };
}

}  // namespace vexsim::check
