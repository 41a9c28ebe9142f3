// Property requests as a client makes them of the properties a driver
// announces: the request record with the parameters the definitions give
// it, a data buffer of the item's size, and for the items whose values
// record gives a range, the 32-bit value read and written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/host/properties.h"
#include "tools/check/client.h"
#include "tools/check/opened_streams.h"

namespace vexsim::check {

// One announced property of the device (no stream) or of an open stream.
struct AnnouncedProperty {
    host::Stream* stream = nullptr;
    GUID set{};
    const KSPROPERTY_ITEM* item = nullptr;
    std::string name;  // "device PROPSETID_VIDCAP_VIDEOPROCAMP id 0"

    bool CanGet() const { return item->GetPropertyHandler != nullptr; }
    bool CanSet() const { return item->SetPropertyHandler != nullptr; }
};

// Every property of the device's table.
std::vector<AnnouncedProperty> AnnouncedDeviceProperties(Session& session);
// Those and every property of each stream's table, the streams opened in
// `streams` (the video-port ones connected and running).
std::vector<AnnouncedProperty> AnnouncedProperties(Session& session, OpenedStreams& streams,
                                                   std::string* why);

// Bytes of data a client gives the item: its MinData, or the published
// record when that is longer.
ULONG DataSize(const AnnouncedProperty& property);
// The request record of `flags` (a get or a set), MinProperty bytes at
// least, with the parameters the definitions give a query of the item.
std::vector<uint8_t> RequestRecord(const AnnouncedProperty& property, ULONG flags);
// A data buffer of `size` bytes as a client starts it: a copy of the
// request record for records that begin with one, else zeros.
std::vector<uint8_t> DataBuffer(const AnnouncedProperty& property,
                                const std::vector<uint8_t>& request, size_t size);

host::PropertyReply Send(Session& session, const AnnouncedProperty& property,
                         const std::vector<uint8_t>& request, const std::vector<uint8_t>& data);

// The range a values record gives a 32-bit property.
struct ValueRange {
    LONG minimum = 0;
    LONG maximum = 0;
    ULONG step = 1;
    std::optional<LONG> defaultValue;
};
std::optional<ValueRange> RangeOf(const AnnouncedProperty& property);

// Where the 32-bit value sits in the item's data record; none when the
// record's layout is not known.
std::optional<size_t> ValueOffset(const AnnouncedProperty& property);

// A get of the value: the status, and the value when it succeeded.
struct ValueReply {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::optional<LONG> value;
};
ValueReply GetValue(Session& session, const AnnouncedProperty& property);
NTSTATUS SetValue(Session& session, const AnnouncedProperty& property, LONG value);

// The device property of that set and id, with a record of `size` bytes
// whose first bytes after the KSPROPERTY are `parameters`; the reply.
host::PropertyReply DeviceRequest(Session& session, const GUID& set, ULONG id, ULONG flags,
                                  size_t size, const std::vector<ULONG>& parameters);

}  // namespace vexsim::check
