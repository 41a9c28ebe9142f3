// The driver loaded into the host with a board whose inputs are S-Video
// (input 0) and composite (input 1), and a client that sends property
// records through the host as an application's property calls arrive.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "adapter/device_extension.h"
#include "platform/ksmedia.h"
#include "sim/board/inf_edit.h"
#include "sim/host/properties.h"
#include "tests/scenario/driver_fixture.h"
#include "tests/support/records.h"

namespace proptest {

using vextest::BytesOf;
using vextest::SameGuid;

// The board medium the crossbar output shares with the capture filter.
inline constexpr GUID kBoardMedium = {
    0x28467300, 0x40F0, 0x11D2, {0x91, 0xD2, 0xB3, 0xF4, 0x99, 0x82, 0x1E, 0x38}};

// A record of one of the property sets, its KSPROPERTY filled in.
template <class Record>
Record Make(const GUID& set, ULONG id)
{
    Record record{};
    record.Property.Set = set;
    record.Property.Id = id;
    return record;
}

// What the client gets back: the request's result and the data buffer.
template <class Record>
struct Reply {
    vexsim::host::RequestResult result;
    Record record{};
};

class PropertyTest : public vextest::DriverTest {
protected:
    void SetUp() override;

    // Starts another board, the installer INF with `changes`, and makes it
    // the one the test talks to.
    void StartBoard(const vexsim::board::InfValueChanges& changes);

    // A get or set with the record as property and as data buffer.
    template <class Record>
    Reply<Record> Get(const Record& record)
    {
        return Send(record, KSPROPERTY_TYPE_GET);
    }
    template <class Record>
    Reply<Record> Set(const Record& record)
    {
        return Send(record, KSPROPERTY_TYPE_SET);
    }
    template <class Record>
    Reply<Record> Send(Record record, ULONG flags)
    {
        record.Property.Flags = flags;
        const std::vector<uint8_t> bytes = BytesOf(record);
        vexsim::host::PropertyReply reply =
            vexsim::host::SendDeviceProperty(*adapter, bytes, bytes);
        Reply<Record> answer;
        answer.result = reply.result;
        if (reply.data.size() == sizeof(Record))
            std::memcpy(&answer.record, reply.data.data(), sizeof(Record));
        return answer;
    }

    vexsim::board::DecoderChip& Chip() { return BoardOf(board_).Chip(); }
    // The chip registers written since the last call (or the board's
    // start), in order.
    std::vector<uint8_t> TakeWrittenRegisters();
    PHW_DEVICE_EXTENSION Extension()
    {
        return static_cast<PHW_DEVICE_EXTENSION>(adapter->DeviceExtension());
    }

    vexsim::host::Adapter* adapter = nullptr;

private:
    size_t board_ = 0;
    size_t boards_ = 0;
};

// Chip register bits, shifted down.
inline unsigned Bits(vexsim::board::DecoderChip& chip, uint8_t reg, unsigned start, unsigned width)
{
    return (chip.Register(reg) >> start) & ((1u << width) - 1);
}

}  // namespace proptest
