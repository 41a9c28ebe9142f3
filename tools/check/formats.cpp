/*
 * Holds raw range and format bytes against the rules of their records and reports each breach
 * under the place the caller names. CheckRange and CheckFormatInRange look at the GUIDs first,
 * then at the record's size, and then pass the typed record to the picture and VBI checks they
 * share. The specifier decides which record the bytes are read as. Some breaches weigh differently
 * in the two: an image size that does not match its picture is a warning in a range and a failure
 * in a format.
 */
#include "tools/check/formats.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ksmedia.h"
#include "tools/check/catalogue.h"
#include "tools/check/published.h"

namespace vexsim::check {

ULONG ImageSize(LONG width, LONG height, WORD bitCount)
{
    // Adding 31 and clearing the two low bits rounds a line up to a multiple of 4 bytes: 5 pixels
    // of 24 bits are 120 bits, (120 + 31) >> 3 is 18, and the mask leaves 16 for the 15 bytes
    // used.
    const ULONG stride = ((static_cast<ULONG>(width) * bitCount + 31) >> 3) & ~3u;
    // A negative height marks a top-down bitmap, so only its magnitude counts the lines.
    return stride * static_cast<ULONG>(std::labs(height));
}

namespace {

// The compression of an uncompressed RGB bitmap.
constexpr DWORD kBiRgb = 0;

// Lets RangeRecordSize read this one field from the bytes before the size of the whole record is
// known.
constexpr size_t kBiSizeAt = offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader.bmiHeader.biSize);

std::string Size(const SIZE& size)
{
    return std::to_string(size.cx) + "x" + std::to_string(size.cy);
}

bool Is(const std::vector<uint8_t>& bytes, const GUID& specifier)
{
    return SameGuid(HeadOf(bytes).Specifier, specifier);
}

// Min no greater than max, and the steps between them whole.
void CheckSpan(const std::string& what, const SIZE& min, const SIZE& max, int stepX, int stepY,
               const std::string& where, Findings& findings)
{
    if (min.cx > max.cx || min.cy > max.cy) {
        findings.Fail(where + ": " + what + " minimum " + Size(min) + " above its maximum " +
                      Size(max));
        // With the ends reversed the span is negative, and its remainder would say nothing about
        // the steps.
        return;
    }
    // A step of zero or less is not checked, which also keeps the remainder from dividing by zero.
    // A span of 160 to 720 passes with steps of 16, as 560 is 35 of them; steps of 32 leave 16
    // over and fail.
    if ((stepX > 0 && (max.cx - min.cx) % stepX != 0) ||
        (stepY > 0 && (max.cy - min.cy) % stepY != 0))
        findings.Fail(where + ": " + what + " steps " + std::to_string(stepX) + "x" +
                      std::to_string(stepY) + " do not divide " + Size(min) + " to " + Size(max));
}

// Serves video and VBI ranges alike, which is why the specifier is passed in. No test here ends
// the function, so one range can draw several findings.
void CheckCaps(const KS_VIDEO_STREAM_CONFIG_CAPS& caps, const GUID& specifier,
               const std::string& where, Findings& findings)
{
    if (!SameGuid(caps.guid, specifier))
        findings.Fail(where + ": ConfigCaps.guid " + GuidText(caps.guid) +
                      " is not the range's specifier");
    CheckSpan("cropping size", caps.MinCroppingSize, caps.MaxCroppingSize, caps.CropGranularityX,
              caps.CropGranularityY, where, findings);
    CheckSpan("output size", caps.MinOutputSize, caps.MaxOutputSize, caps.OutputGranularityX,
              caps.OutputGranularityY, where, findings);
    // The minimum must be above zero, and with the order of the two that makes the maximum
    // positive as well.
    if (caps.MinFrameInterval <= 0 || caps.MinFrameInterval > caps.MaxFrameInterval)
        findings.Fail(where + ": frame intervals " + std::to_string(caps.MinFrameInterval) +
                      " to " + std::to_string(caps.MaxFrameInterval) + " out of order");
    if (caps.MinBitsPerSecond > caps.MaxBitsPerSecond)
        findings.Fail(where + ": bits per second " + std::to_string(caps.MinBitsPerSecond) +
                      " to " + std::to_string(caps.MaxBitsPerSecond) + " out of order");
}

// A picture the caps allow: its size within the output sizes, on their
// steps, and its frame interval within theirs.
void CheckPicture(const KS_VIDEO_STREAM_CONFIG_CAPS& caps, const KS_VIDEOINFOHEADER& info,
                  const std::string& where, Findings& findings)
{
    const LONG width = info.bmiHeader.biWidth;
    const LONG height = std::labs(info.bmiHeader.biHeight);
    const SIZE& min = caps.MinOutputSize;
    const SIZE& max = caps.MaxOutputSize;
    // The steps are tried only for a size inside the limits, so a picture draws at most one
    // finding about its size. They count from the minimum, not from zero: with a minimum of 88 and
    // steps of 16, a width of 120 is allowed and 128 is not, though 128 is a multiple of 16.
    if (width < min.cx || width > max.cx || height < min.cy || height > max.cy)
        findings.Fail(where + ": picture " + std::to_string(width) + "x" + std::to_string(height) +
                      " outside the output sizes " + Size(min) + " to " + Size(max));
    else if ((caps.OutputGranularityX > 0 && (width - min.cx) % caps.OutputGranularityX != 0) ||
             (caps.OutputGranularityY > 0 && (height - min.cy) % caps.OutputGranularityY != 0))
        findings.Fail(where + ": picture " + std::to_string(width) + "x" + std::to_string(height) +
                      " off the output steps");
    if (info.AvgTimePerFrame < caps.MinFrameInterval ||
        info.AvgTimePerFrame > caps.MaxFrameInterval)
        findings.Fail(where + ": AvgTimePerFrame " + std::to_string(info.AvgTimePerFrame) +
                      " outside the frame intervals " + std::to_string(caps.MinFrameInterval) +
                      " to " + std::to_string(caps.MaxFrameInterval));
}

// Unknown GUIDs only warn. The one failure is a known specifier paired with a major format other
// than its own; a specifier for which MajorFormatOf gives nothing is not compared.
void CheckGuids(const KSDATARANGE& head, const std::string& where, Findings& findings)
{
    // A type this pass does not know may still be one a client knows.
    if (!IsKnownMajorFormat(head.MajorFormat))
        findings.Warn(where + ": major format " + GuidText(head.MajorFormat) +
                      " is none of the definitions'");
    if (!IsKnownSpecifier(head.Specifier))
        findings.Warn(where + ": specifier " + GuidText(head.Specifier) +
                      " is none of the definitions'; its record is not checked");
    if (!IsKnownSubFormat(head.SubFormat))
        findings.Warn(where + ": subformat " + GuidText(head.SubFormat) +
                      " is none of the definitions'");
    const std::optional<GUID> major = MajorFormatOf(head.Specifier);
    if (major && !SameGuid(*major, head.MajorFormat))
        findings.Fail(where + ": specifier " + GuidText(head.Specifier) +
                      " describes another major format than " + GuidText(head.MajorFormat));
}

void CheckVideoRange(const KS_DATARANGE_VIDEO& range, const std::string& where,
                     Findings& findings)
{
    CheckCaps(range.ConfigCaps, KSDATAFORMAT_SPECIFIER_VIDEOINFO, where, findings);
    CheckPicture(range.ConfigCaps, range.VideoInfoHeader, where, findings);
    const KS_BITMAPINFOHEADER& bitmap = range.VideoInfoHeader.bmiHeader;
    // The sample size is tied to the picture only when the range declares fixed-size samples;
    // otherwise the two may differ.
    if (range.bFixedSizeSamples && range.DataRange.SampleSize != bitmap.biSizeImage)
        findings.Warn(where + ": SampleSize " + std::to_string(range.DataRange.SampleSize) +
                      " is not the picture's biSizeImage " + std::to_string(bitmap.biSizeImage));
    if (!ImageSizeFits(bitmap))
        findings.Warn(where + ": " + ImageSizeMismatch(bitmap));
}

}  // namespace

void CheckVbiHeader(const KS_VBIINFOHEADER& vbi, const std::string& where, Findings& findings)
{
    if (vbi.StartLine > vbi.EndLine) {
        findings.Fail(where + ": VBI lines " + std::to_string(vbi.StartLine) + " to " +
                      std::to_string(vbi.EndLine) + " upside down");
        // Returning here keeps the line count below from wrapping round, since the subtraction is
        // unsigned.
        return;
    }
    // Both end lines count: 10 to 21 is 12 lines. With a stride of 2048 the buffer then needs at
    // least 24576 bytes, and a larger one is accepted.
    const ULONG lines = vbi.EndLine - vbi.StartLine + 1;
    // The stride may exceed the samples, as padding, but not fall short of them. Zero samples fail
    // whatever the stride is.
    if (vbi.SamplesPerLine == 0 || vbi.StrideInBytes < vbi.SamplesPerLine)
        findings.Fail(where + ": VBI stride " + std::to_string(vbi.StrideInBytes) +
                      " shorter than its " + std::to_string(vbi.SamplesPerLine) + " samples");
    if (vbi.BufferSize < lines * vbi.StrideInBytes)
        findings.Fail(where + ": VBI buffer " + std::to_string(vbi.BufferSize) + " bytes for " +
                      std::to_string(lines) + " lines of " + std::to_string(vbi.StrideInBytes));
    if (vbi.SamplingFrequency == 0)
        findings.Fail(where + ": VBI sampling frequency 0");
    if (vbi.ActualLineStartTime < vbi.MinLineStartTime ||
        vbi.ActualLineStartTime > vbi.MaxLineStartTime)
        findings.Warn(where + ": VBI line start " + std::to_string(vbi.ActualLineStartTime) +
                      " outside " + std::to_string(vbi.MinLineStartTime) + " to " +
                      std::to_string(vbi.MaxLineStartTime));
}

bool ImageSizeFits(const KS_BITMAPINFOHEADER& bitmap)
{
    // The size with whole 32-bit words is accepted for every compression; only when it does not
    // match does the compression matter.
    if (bitmap.biSizeImage == ImageSize(bitmap.biWidth, bitmap.biHeight, bitmap.biBitCount))
        return true;
    // The lines of a YUV picture are as long as their samples, whole
    // 32-bit words or not.
    const uint64_t packed = uint64_t{static_cast<ULONG>(bitmap.biWidth)} *
                            static_cast<ULONG>(std::labs(bitmap.biHeight)) * bitmap.biBitCount / 8;
    return bitmap.biCompression != kBiRgb && bitmap.biSizeImage == packed;
}

// The size it names as right is the one with whole 32-bit words, even for a compression whose
// packed size ImageSizeFits accepts too.
std::string ImageSizeMismatch(const KS_BITMAPINFOHEADER& bitmap)
{
    return "biSizeImage " + std::to_string(bitmap.biSizeImage) + " for a " +
           std::to_string(bitmap.biWidth) + "x" + std::to_string(bitmap.biHeight) +
           " picture of " + std::to_string(bitmap.biBitCount) + " bits, which is " +
           std::to_string(ImageSize(bitmap.biWidth, bitmap.biHeight, bitmap.biBitCount));
}

ULONG RangeRecordSize(const std::vector<uint8_t>& range)
{
    if (Is(range, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
        ULONG biSize = sizeof(KS_BITMAPINFOHEADER);
        // A declared size below the standard header is raised to it, so the subtraction below
        // cannot go under zero. The standard header has 40 bytes; a biSize of 56 makes the record
        // 16 bytes longer.
        if (const auto declared = RecordAt<ULONG>(range, kBiSizeAt))
            biSize = std::max<ULONG>(*declared, sizeof(KS_BITMAPINFOHEADER));
        return sizeof(KS_DATARANGE_VIDEO) + (biSize - sizeof(KS_BITMAPINFOHEADER));
    }
    if (Is(range, KSDATAFORMAT_SPECIFIER_VBI))
        return sizeof(KS_DATARANGE_VIDEO_VBI);
    if (Is(range, KSDATAFORMAT_SPECIFIER_ANALOGVIDEO))
        return sizeof(KS_DATARANGE_ANALOGVIDEO);
    if (Is(range, KSDATAFORMAT_SPECIFIER_NONE))
        return sizeof(KSDATARANGE);
    // CheckRange takes 0 as "size unknown" and skips its size comparison.
    return 0;
}

void CheckRange(const std::vector<uint8_t>& range, const std::string& where, Findings& findings)
{
    // Nothing after this can work without a head to read, so an empty range ends the check.
    if (range.empty()) {
        findings.Fail(where + ": no range, or its FormatSize is below a KSDATARANGE or above " +
                      std::to_string(kLargestRange));
        return;
    }
    const KSDATARANGE head = HeadOf(range);
    CheckGuids(head, where, findings);
    const ULONG record = RangeRecordSize(range);
    if (record != 0 && head.FormatSize != record) {
        findings.Fail(where + ": FormatSize " + std::to_string(head.FormatSize) + ", its " +
                      "specifier's range record has " + std::to_string(record) + " bytes");
        // A record of the wrong length is not read further, as its fields could not be relied on
        // to be where the structure puts them.
        return;
    }
    // Enough bytes for a record do not make it one of that kind, so the specifier is tested as
    // well. The same holds for VBI below.
    if (const auto video = RecordAt<KS_DATARANGE_VIDEO>(range);
        video && Is(range, KSDATAFORMAT_SPECIFIER_VIDEOINFO))
        CheckVideoRange(*video, where, findings);
    if (const auto vbi = RecordAt<KS_DATARANGE_VIDEO_VBI>(range);
        vbi && Is(range, KSDATAFORMAT_SPECIFIER_VBI)) {
        CheckCaps(vbi->ConfigCaps, KSDATAFORMAT_SPECIFIER_VBI, where, findings);
        CheckVbiHeader(vbi->VBIInfoHeader, where, findings);
    }
}

void CheckFormatInRange(const std::vector<uint8_t>& format, const std::vector<uint8_t>& range,
                        const std::string& where, Findings& findings)
{
    const KSDATARANGE head = HeadOf(format);
    const KSDATARANGE wanted = HeadOf(range);
    if (!SameGuid(head.MajorFormat, wanted.MajorFormat) ||
        !SameGuid(head.SubFormat, wanted.SubFormat) ||
        !SameGuid(head.Specifier, wanted.Specifier)) {
        findings.Fail(where + ": the format's GUIDs are not the range's");
        // The specifier chooses the record for both the format and the range, so after a mismatch
        // neither could be judged by the other.
        return;
    }
    if (Is(format, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
        const auto video = RecordAt<KS_DATAFORMAT_VIDEOINFOHEADER>(format);
        const auto caps = RecordAt<KS_DATARANGE_VIDEO>(range);
        if (!video || !caps) {
            findings.Fail(where + ": " + std::to_string(format.size()) +
                          " bytes hold no KS_DATAFORMAT_VIDEOINFOHEADER");
            return;
        }
        const KS_BITMAPINFOHEADER& bitmap = video->VideoInfoHeader.bmiHeader;
        // The bitmap header is counted by its own biSize, not by the structure, so extra bytes
        // after it belong to the record: 64 + 48 + 40 gives 152 for a standard header. A biSize
        // below the structure fails even when FormatSize agrees with it.
        const ULONG size = sizeof(KSDATAFORMAT) + offsetof(KS_VIDEOINFOHEADER, bmiHeader) +
                           bitmap.biSize;
        if (bitmap.biSize < sizeof(KS_BITMAPINFOHEADER) || head.FormatSize != size)
            findings.Fail(where + ": FormatSize " + std::to_string(head.FormatSize) +
                          " with a bitmap header of " + std::to_string(bitmap.biSize) +
                          " bytes, the record has " + std::to_string(size));
        // The limits come from the range, as the format carries a picture but no capabilities.
        // This runs even after a FormatSize failure, because the whole structure was read.
        CheckPicture(caps->ConfigCaps, video->VideoInfoHeader, where, findings);
        if (!ImageSizeFits(bitmap))
            findings.Fail(where + ": " + ImageSizeMismatch(bitmap));
        if (caps->bFixedSizeSamples && head.SampleSize != bitmap.biSizeImage)
            findings.Fail(where + ": SampleSize " + std::to_string(head.SampleSize) +
                          " of fixed-size samples is not biSizeImage " +
                          std::to_string(bitmap.biSizeImage));
        return;
    }
    ULONG record = 0;  // none for a specifier this pass does not know
    if (Is(format, KSDATAFORMAT_SPECIFIER_NONE))
        record = sizeof(KSDATAFORMAT);
    else if (Is(format, KSDATAFORMAT_SPECIFIER_VBI))
        record = sizeof(KS_DATAFORMAT_VBIINFOHEADER);
    else if (Is(format, KSDATAFORMAT_SPECIFIER_ANALOGVIDEO))
        record = sizeof(KS_DATARANGE_ANALOGVIDEO);
    if (record != 0 && head.FormatSize != record) {
        findings.Fail(where + ": FormatSize " + std::to_string(head.FormatSize) +
                      ", the specifier's format record has " + std::to_string(record));
        return;
    }
    if (const auto vbi = RecordAt<KS_DATAFORMAT_VBIINFOHEADER>(format);
        vbi && Is(format, KSDATAFORMAT_SPECIFIER_VBI))
        CheckVbiHeader(vbi->VBIInfoHeader, where, findings);
}

}  // namespace vexsim::check
