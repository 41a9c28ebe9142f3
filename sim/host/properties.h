// Adapter property requests as the host takes them from a client. Before a
// driver sees SRB_GET_DEVICE_PROPERTY or SRB_SET_DEVICE_PROPERTY the host
// checks the request against the adapter's property table:
//  - a set or item the table does not name: kStatusNotFound;
//  - a get or set the item does not support: STATUS_INVALID_DEVICE_REQUEST;
//  - a property record shorter than the item's MinProperty, or a data
//    buffer of a get or set shorter than its MinData:
//    STATUS_BUFFER_TOO_SMALL;
//  - flags that are not exactly one of get, set, basic support and set
//    support, or a get or set sent as the other request:
//    STATUS_INVALID_PARAMETER.
// Set-support and basic-support queries are answered by the host itself,
// the latter from the item's values record (access flags alone in a 4-byte
// buffer; the description, then its member lists when the buffer holds
// them). Every answer of the host's own completes the request without the
// driver, with RequestResult::answeredByHost set. A request that passes is
// sent with PropertySetID set to its set's index in the table.
//
// The table is the one the driver's catalogue names
// (HW_STREAM_HEADER.DevicePropertiesArray); an adapter whose catalogue
// names none passes its property requests through unchecked.
//
// Stream property requests (SRB_GET_STREAM_PROPERTY, SRB_SET_STREAM_PROPERTY)
// get the same checks against the stream's own table, the one its catalogue
// entry names (HW_STREAM_INFORMATION.StreamPropertiesArray); an entry that
// names none makes every set unknown. A stream of a driver whose catalogue
// has no entry for it passes its property requests through unchecked.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/stream_class.h"
#include "sim/host/adapter.h"

namespace vexsim::host {

// The host's answer for a property set or item that does not exist.
inline constexpr NTSTATUS kStatusNotFound = static_cast<NTSTATUS>(0xC0000225);

struct PropertyTable {
    const KSPROPERTY_SET* sets = nullptr;
    ULONG count = 0;
};


struct PropertyReply {
    RequestResult result;
    std::vector<uint8_t> property;  // the property record, as the request left it
    std::vector<uint8_t> data;      // the data buffer, as the request left it
};

// Sends a property request as a client's property call reaches the host:
// `property` is the record (a KSPROPERTY and what follows it) and `data`
// the data buffer, each of the size given, in host copies that the
// descriptor points at. A set flag sends SRB_SET_DEVICE_PROPERTY, anything
// else SRB_GET_DEVICE_PROPERTY. Waits for the answer.
PropertyReply SendDeviceProperty(Adapter& adapter, const std::vector<uint8_t>& property,
                                 const std::vector<uint8_t>& data);
// The same on an open stream: SRB_SET_STREAM_PROPERTY or
// SRB_GET_STREAM_PROPERTY to its control callback.
PropertyReply SendStreamProperty(Stream& stream, const std::vector<uint8_t>& property,
                                 const std::vector<uint8_t>& data);

// A property record of `size` bytes (zeros after the KSPROPERTY).
std::vector<uint8_t> PropertyRecord(const GUID& set, ULONG id, ULONG flags,
                                    size_t size = sizeof(KSPROPERTY));

}  // namespace vexsim::host
