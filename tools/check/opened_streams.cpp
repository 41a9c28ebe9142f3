/*
 * Opens, steps and closes streams on behalf of a check, and keeps its own records of them beside
 * the host's pointers. An open stream is recorded as stopped; SetState moves that record only on
 * success, and Walk takes its steps from it. A video-port stream is also connected before it runs,
 * and Connect must come before any later surface, since it learns the pitch that HandSurface
 * sends. Close drops a stream from all the records, whatever the driver answers, and the
 * destructor relies on that to empty the group.
 */
#include "tools/check/opened_streams.h"

#include <cstring>

#include "platform/ksmedia.h"
#include "tools/check/client.h"
#include "tools/check/published.h"

namespace vexsim::check {
namespace {

// The video-port set the stream's table carries.
const GUID& VideoPortSet(const StreamEntry& entry)
{
    // KSPROPSETID_VPConfig is also the answer for a stream that announces neither set, so callers
    // must know they have a video-port stream.
    return AnnouncesPropertySet(entry, KSPROPSETID_VPVBIConfig) ? KSPROPSETID_VPVBIConfig
                                                                : KSPROPSETID_VPConfig;
}

}  // namespace

host::Stream* OpenedStreams::Open(ULONG number, std::string* why)
{
    const std::vector<uint8_t> format = OwnFormat(session_, number, 0, why);
    if (format.empty())
        return nullptr;
    return Open(number, format, "its own format", why);
}

host::Stream* OpenedStreams::Open(ULONG number, const std::vector<uint8_t>& format,
                                  const std::string& which, std::string* why)
{
    const host::OpenedStream opened = session_.Adapter()->OpenStream(number, format);
    if (opened.stream == nullptr) {
        *why = "stream " + std::to_string(number) + " did not open with " + which + ": " +
               StatusName(opened.result.status);
        return nullptr;
    }
    // Only a successful open is recorded, so a failed one leaves nothing to close. The state
    // starts at KSSTATE_STOP, from which Walk counts its steps.
    opened_.push_back(opened.stream);
    states_[opened.stream] = KSSTATE_STOP;
    return opened.stream;
}

// As the video port's client: learn the field width for the surface's
// pitch, take the one connection and pixel format, then hand over
// DirectDraw, the port and the surface. Items the table does not announce
// are left out.
std::string OpenedStreams::Connect(host::Stream& stream)
{
    const GUID& set = VideoPortSet(session_.GetCatalogue().streams.at(stream.StreamNumber()));
    const bool vbi = SameGuid(set, KSPROPSETID_VPVBIConfig);
    const host::PropertyReply info = StreamGet(stream, set, KSPROPERTY_VPCONFIG_VPDATAINFO,
                                               std::vector<uint8_t>(sizeof(KS_AMVPDATAINFO)));
    // A reply that yields no record is refused like a bad status, so the message below can carry a
    // success status.
    const std::optional<KS_AMVPDATAINFO> layout = RecordAt<KS_AMVPDATAINFO>(info.data);
    if (info.result.status != STATUS_SUCCESS || !layout)
        return "stream " + std::to_string(stream.StreamNumber()) +
               " refused the video-port data info: " + StatusName(info.result.status);
    // Kept for each stream, because NewSurfaces sends it again without asking the driver. A field
    // width of 720 gives a pitch of 1440, while a VBI width is taken as it is.
    surfacePitch_[&stream] =
        vbi ? layout->amvpDimInfo.dwVBIWidth : layout->amvpDimInfo.dwFieldWidth * 2;
    const struct {
        ULONG id;
        ULONG value;
        const char* what;
    } handed[] = {{KSPROPERTY_VPCONFIG_SETCONNECTINFO, 0, "the connection"},
                  {KSPROPERTY_VPCONFIG_SETVIDEOFORMAT, 0, "the pixel format"},
                  {KSPROPERTY_VPCONFIG_DDRAWHANDLE, session_.DirectDraw(), "the DirectDraw handle"},
                  {KSPROPERTY_VPCONFIG_VIDEOPORTID, session_.Port().id, "the video-port ID"}};
    // Handed over in the order listed. An item answered with kStatusNotFound is passed over; any
    // other failure ends the connection there, with the later items and the surface not sent.
    for (const auto& item : handed) {
        const NTSTATUS status = StreamSet(stream, set, item.id, BytesOf(item.value));
        if (status != STATUS_SUCCESS && status != host::kStatusNotFound)
            return "stream " + std::to_string(stream.StreamNumber()) + " refused " + item.what +
                   ": " + StatusName(status);
    }
    return HandSurface(stream);
}

// Sends the surface handle and then its pitch. When the handle is refused the pitch is not sent,
// and the handle's status reaches the common error below. Connect must have stored the pitch
// before, as a stream without an entry would get 0.
std::string OpenedStreams::HandSurface(host::Stream& stream)
{
    const GUID& set = VideoPortSet(session_.GetCatalogue().streams.at(stream.StreamNumber()));
    NTSTATUS status =
        StreamSet(stream, set, KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE, BytesOf(session_.Surface()));
    if (status == STATUS_SUCCESS || status == host::kStatusNotFound) {
        KSVPSURFACEPARAMS params{};
        params.dwPitch = surfacePitch_[&stream];
        status = StreamSet(stream, set, KSPROPERTY_VPCONFIG_SURFACEPARAMS, BytesOf(params));
    }
    if (status != STATUS_SUCCESS && status != host::kStatusNotFound)
        return "stream " + std::to_string(stream.StreamNumber()) + " refused its surface: " +
               StatusName(status);
    return {};
}

// Stops at the first stream that fails; those started before it keep running until the group
// closes them.
std::string OpenedStreams::StartVideoPorts()
{
    for (const StreamEntry& entry : session_.GetCatalogue().streams)
        if (IsVideoPortStream(entry))
            if (std::string why = StartVideoPort(entry.number); !why.empty())
                return why;
    return {};
}

std::string OpenedStreams::StartVideoPort(ULONG number)
{
    std::string why;
    host::Stream* stream = Open(number, &why);
    if (stream == nullptr)
        return why;
    // Recorded before it is connected, so VideoPorts and NewSurfaces include the stream even when
    // a later step here fails.
    videoPorts_.push_back(stream);
    if (why = Connect(*stream); !why.empty())
        return why;
    return Walk(*stream, KSSTATE_RUN);
}

// Streams are kept in the order they were opened, so of several instances the oldest is found.
host::Stream* OpenedStreams::Find(ULONG number) const
{
    for (host::Stream* stream : opened_)
        if (stream->StreamNumber() == number)
            return stream;
    return nullptr;
}

// The session makes one new surface, and HandSurface reads it from the session for each stream. A
// refusal ends the round, and the streams after it are not handed the new one.
std::string OpenedStreams::NewSurfaces()
{
    session_.NewSurface();
    for (host::Stream* stream : videoPorts_)
        if (std::string why = HandSurface(*stream); !why.empty())
            return why;
    return {};
}

// Sends the state without checking that it is next to the current one; Walk is the caller that
// goes step by step.
host::RequestResult OpenedStreams::SetState(host::Stream& stream, KSSTATE state)
{
    const host::RequestResult result = stream.SetState(state);
    if (result.completed && result.status == STATUS_SUCCESS)
        states_[&stream] = state;
    return result;
}

// Moves one state at a time in either direction: from KSSTATE_STOP to KSSTATE_RUN it sends
// ACQUIRE, PAUSE and RUN. A stream already in `state` gets no request. The loop ends because each
// success brings the record one nearer and a refusal returns.
std::string OpenedStreams::Walk(host::Stream& stream, KSSTATE state)
{
    for (KSSTATE now = StateOf(stream); now != state; now = StateOf(stream)) {
        const KSSTATE next = static_cast<KSSTATE>(now < state ? now + 1 : now - 1);
        const host::RequestResult result = SetState(stream, next);
        if (!result.completed || result.status != STATUS_SUCCESS)
            return "stream " + std::to_string(stream.StreamNumber()) + " refused " +
                   StateName(next) + " from " + StateName(now) + ": " +
                   StatusName(result.status);
    }
    return {};
}

// A stream without a record counts as stopped, so walking it to KSSTATE_STOP sends nothing.
KSSTATE OpenedStreams::StateOf(host::Stream& stream) const
{
    const auto found = states_.find(&stream);
    return found == states_.end() ? KSSTATE_STOP : found->second;
}

NTSTATUS OpenedStreams::Close(host::Stream* stream)
{
    return Close(stream, true);
}

NTSTATUS OpenedStreams::CloseWithoutStop(host::Stream* stream)
{
    return Close(stream, false);
}

// Acts only on streams this group holds; for another one, or one closed before, it answers
// STATUS_SUCCESS and does nothing.
NTSTATUS OpenedStreams::Close(host::Stream* stream, bool stopFirst)
{
    for (auto at = opened_.begin(); at != opened_.end(); ++at) {
        if (*at != stream)
            continue;
        // Erasing makes `at` invalid, which is harmless only because this branch returns before
        // the loop goes on.
        opened_.erase(at);
        NTSTATUS status = STATUS_SUCCESS;
        // When the session is not ready the adapter is left alone and the pointer serves only as a
        // key for dropping the records. A refused step towards stop does not prevent the close.
        if (session_.Ready()) {
            if (stopFirst)
                Walk(*stream, KSSTATE_STOP);
            status = session_.Adapter()->CloseStream(stream).status;
        }
        states_.erase(stream);
        surfacePitch_.erase(stream);
        for (auto port = videoPorts_.begin(); port != videoPorts_.end(); ++port) {
            if (*port == stream) {
                videoPorts_.erase(port);
                break;
            }
        }
        return status;
    }
    return STATUS_SUCCESS;
}

void OpenedStreams::CloseAll()
{
    // Ends even when closes fail, because Close removes the stream from the list before it asks
    // the driver.
    while (!opened_.empty())
        Close(opened_.back());
}

}  // namespace vexsim::check
