// libzvbi's raw decoder and caption decoder behind the receiver.
#include "sim/board/caption_receiver.h"

#include <libzvbi.h>

#include <cmath>
#include <cstring>

namespace vexsim::board {
namespace {

// Fields a screen must hold to count as settled (a sixth of a second).
constexpr int kSettleFields = 10;
// Pages 1 to 4 of libzvbi's caption decoder, CC1 to CC4, kept at indexes 0 to 3.
constexpr int kChannels = 4;
// The second field's lines are numbered from 263 on.
constexpr unsigned kSecondFieldLines = 263;
// vbi_raw_decode writes at most one entry a scan line, so 64 is enough for two fields of up to 32
// lines.
constexpr unsigned kMaxSliced = 64;

void SetUp(vbi_raw_decoder* raw, const VbiSampling& sampling)
{
    vbi_raw_decoder_init(raw);
    const int lines = int(sampling.endLine) - int(sampling.startLine) + 1;
    raw->scanning = 525;
    raw->sampling_format = VBI_PIXFMT_YUV420;  // 8-bit luma samples
    raw->sampling_rate = int(sampling.samplingFrequency);
    raw->bytes_per_line = int(sampling.strideInBytes);
    // From the sync's leading edge to the first sample, counted in samples: 10 microseconds at 27
    // MHz make 270.
    raw->offset = int(std::lround(sampling.lineStartMicroseconds * 1e-6 * sampling.samplingFrequency));
    raw->start[0] = int(sampling.startLine);
    raw->count[0] = lines;
    raw->start[1] = int(sampling.startLine + kSecondFieldLines);
    raw->count[1] = lines;
    // The buffer holds the first field's lines and then the second's, not alternating, and Field
    // places its copy by that layout. The synchronous flag vouches for which half is which field.
    raw->interlaced = FALSE;
    raw->synchronous = TRUE;
    vbi_raw_decoder_add_services(raw, VBI_SLICED_CAPTION_525, 0);
}

std::string Trimmed(std::string row)
{
    while (!row.empty() && (row.back() == ' ' || row.back() == '\0'))
        row.pop_back();
    size_t first = row.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : row.substr(first);
}

}  // namespace

struct CaptionReceiver::Decoders {
    struct Channel {
        std::string pending;  // what the screen shows now
        double since = 0;     // when it began to show it (or what it extends)
        int held = 0;         // fields it has held
        std::string printed;  // the last caption settled
    };

    VbiSampling sampling;
    vbi_raw_decoder raw{};
    vbi_decoder* vbi = nullptr;
    std::vector<uint8_t> frame;
    size_t fieldBytes = 0;
    double now = 0;
    Channel channels[kChannels];
    std::vector<ReceivedCaption> settled;

    // Hands on the pending text once: after that it equals `printed`, so the calls that follow for
    // every further field it holds do nothing.
    void Settle(int channel)
    {
        Channel& c = channels[channel];
        if (c.pending.empty() || c.pending == c.printed)
            return;
        settled.push_back({c.since, channel + 1, c.pending});
        c.printed = c.pending;
    }

    void Shown(int channel, std::string text)
    {
        Channel& c = channels[channel];
        if (text == c.pending)
            return;
        // Text that goes on writing a caption not yet settled is still it.
        const bool extends = !c.pending.empty() && c.pending != c.printed &&
                             text.compare(0, c.pending.size(), c.pending) == 0;
        // "HEL" growing to "HELLO" keeps the time of "HEL". Any other change hands on the old text
        // first, as it is about to be overwritten.
        if (!extends) {
            Settle(channel);
            c.since = now;
        }
        // An erased screen also forgets the last caption, so that the same words shown again after
        // it count as a new one.
        if (text.empty())
            c.printed.clear();
        c.pending = std::move(text);
        // Field adds one right after the decoding that led here, so the field that brought the
        // text is the first of the ten.
        c.held = 0;
    }

    static void OnCaption(vbi_event* event, void* self)
    {
        auto* decoders = static_cast<Decoders*>(self);
        const int pgno = int(event->ev.caption.pgno);
        if (pgno < 1 || pgno > kChannels)
            return;
        vbi_page page;
        if (!vbi_fetch_cc_page(decoders->vbi, &page, vbi_pgno(pgno), TRUE))
            return;
        // Up to four UTF-8 bytes a character and a line break a row, plus one: 15 rows of 34
        // columns need 2056.
        std::vector<char> text(size_t(page.rows) * (size_t(page.columns) * 4 + 1) + 1);
        const int length = vbi_print_page_region(&page, text.data(), int(text.size()), "UTF-8",
                                                 TRUE, TRUE, 0, 0, page.columns, page.rows);
        vbi_unref_page(&page);
        std::string joined;
        size_t start = 0;
        const std::string all(text.data(), size_t(std::max(length, 0)));
        // The `<=` lets the last row through without a line break after it. Empty rows are left
        // out, so a text that only moves up or down the screen stays the same text.
        while (start <= all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos)
                end = all.size();
            const std::string row = Trimmed(all.substr(start, end - start));
            if (!row.empty())
                joined += (joined.empty() ? "" : "\n") + row;
            start = end + 1;
        }
        decoders->Shown(pgno - 1, std::move(joined));
    }
};

CaptionReceiver::CaptionReceiver(const VbiSampling& sampling) : decoders_(std::make_unique<Decoders>())
{
    decoders_->sampling = sampling;
    SetUp(&decoders_->raw, sampling);
    decoders_->fieldBytes = size_t(decoders_->raw.count[0]) * sampling.strideInBytes;
    decoders_->frame.assign(2 * decoders_->fieldBytes, 0);
    decoders_->vbi = vbi_decoder_new();
    // libzvbi keeps this address and passes it to OnCaption, so the Decoders object must stay in
    // place until the decoder is deleted.
    if (decoders_->vbi)
        vbi_event_handler_register(decoders_->vbi, VBI_EVENT_CAPTION, &Decoders::OnCaption,
                                   decoders_.get());
}

CaptionReceiver::~CaptionReceiver()
{
    if (decoders_->vbi)
        vbi_decoder_delete(decoders_->vbi);
    vbi_raw_decoder_destroy(&decoders_->raw);
}

void CaptionReceiver::Field(const uint8_t* lines, size_t bytes, bool secondField, double seconds)
{
    Decoders& d = *decoders_;
    if (d.vbi == nullptr || d.fieldBytes == 0)
        return;
    // Only one half is filled below; clearing the whole buffer keeps the previous field's line
    // from being decoded a second time.
    std::fill(d.frame.begin(), d.frame.end(), 0);
    std::memcpy(d.frame.data() + (secondField ? d.fieldBytes : 0), lines, std::min(bytes, d.fieldBytes));
    vbi_sliced sliced[kMaxSliced];
    const int count = vbi_raw_decode(&d.raw, d.frame.data(), sliced);
    // Set before vbi_decode, which calls OnCaption from inside itself, where Shown reads it as the
    // start of a new text.
    d.now = seconds;
    vbi_decode(d.vbi, sliced, count, seconds);
    for (int channel = 0; channel < kChannels; ++channel)
        if (++d.channels[channel].held >= kSettleFields)
            d.Settle(channel);
}

void CaptionReceiver::Finish()
{
    for (int channel = 0; channel < kChannels; ++channel)
        decoders_->Settle(channel);
}

std::vector<ReceivedCaption> CaptionReceiver::Take()
{
    // The swap leaves `settled` empty for the next call. The order is that of settling, whatever
    // the start times on different channels.
    std::vector<ReceivedCaption> taken;
    taken.swap(decoders_->settled);
    return taken;
}

std::optional<CaptionPair> CaptionReceiver::SliceLine21(const uint8_t* samples,
                                                        const VbiSampling& sampling)
{
    vbi_raw_decoder raw{};
    SetUp(&raw, sampling);
    const size_t stride = sampling.strideInBytes;
    std::vector<uint8_t> frame(2 * size_t(raw.count[0]) * stride, 0);
    const unsigned line = 21 - sampling.startLine;
    std::memcpy(frame.data() + line * stride, samples, std::min<size_t>(stride, sampling.samplesPerLine));
    vbi_sliced sliced[kMaxSliced];
    const int count = vbi_raw_decode(&raw, frame.data(), sliced);
    vbi_raw_decoder_destroy(&raw);
    // The caption service covers both fields, so the line number is what picks field 1.
    for (int i = 0; i < count; ++i)
        if ((sliced[i].id & VBI_SLICED_CAPTION_525) && sliced[i].line == 21)
            return CaptionPair{sliced[i].data[0], sliced[i].data[1]};
    return std::nullopt;
}

}  // namespace vexsim::board
