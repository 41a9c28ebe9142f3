// Writes the seed corpus of every fuzz target into <directory>/<target>/:
// the catalogue's own ranges and the formats made of them, every property
// of the driver's tables at its least sizes, data runs that capture and
// change the tuner, bus packets of each kind, and registry values as an
// installer writes them. Each seed is in its target's input form.
//
//   fuzz_seed_corpus tests/fuzz/corpus
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decoder/i2c_script.h"
#include "platform/ksmedia.h"
#include "tests/fuzz/fuzz_host.h"

namespace {

namespace fs = std::filesystem;

class Seed {
public:
    Seed& U8(unsigned value) { return Raw(uint8_t(value)); }
    Seed& U16(unsigned value) { return Raw(uint16_t(value)); }
    Seed& U32(ULONG value) { return Raw(value); }
    Seed& Bytes(const std::vector<uint8_t>& bytes)
    {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    template <class T>
    Seed& Raw(const T& value)
    {
        const auto* at = reinterpret_cast<const uint8_t*>(&value);
        bytes_.insert(bytes_.end(), at, at + sizeof value);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

class Corpus {
public:
    explicit Corpus(fs::path root) : root_(std::move(root)) {}

    void Write(const char* target, const std::string& name, const Seed& seed)
    {
        const fs::path dir = root_ / target;
        fs::create_directories(dir);
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes().data()), seed.bytes().size());
    }

private:
    fs::path root_;
};

std::vector<uint8_t> Utf16(const std::u16string& text, bool terminated = true)
{
    std::vector<uint8_t> bytes((text.size() + (terminated ? 1 : 0)) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

std::string Name(const char* stem, ULONG number)
{
    return std::string(stem) + "-" + std::to_string(number);
}

void IntersectionSeeds(Corpus& corpus, vexfuzz::Session& session)
{
    for (ULONG stream = 0; stream < session.StreamCount(); stream++) {
        const std::vector<uint8_t> range = session.CatalogueRange(stream);
        corpus.Write("intersection_fuzz", Name("catalogue-range", stream),
                     Seed().U32(stream).U16(1024).Bytes(range));
        corpus.Write("intersection_fuzz", Name("size-query", stream),
                     Seed().U32(stream).U16(4).Bytes(range));
        corpus.Write("intersection_fuzz", Name("short-buffer", stream),
                     Seed().U32(stream).U16(sizeof(KSDATAFORMAT)).Bytes(range));
    }
    corpus.Write("intersection_fuzz", "no-such-stream",
                 Seed().U32(session.StreamCount()).U16(1024).Bytes(session.CatalogueRange(0)));
}

void OpenSeeds(Corpus& corpus, vexfuzz::Session& session)
{
    for (ULONG stream = 0; stream < session.StreamCount(); stream++) {
        std::vector<uint8_t> format = session.DefaultFormat(stream);
        corpus.Write("open_fuzz", Name("default-format", stream), Seed().U8(stream).Bytes(format));
        format.resize(sizeof(KSDATAFORMAT));
        corpus.Write("open_fuzz", Name("head-only", stream), Seed().U8(stream).Bytes(format));
    }
    corpus.Write("open_fuzz", "no-such-stream",
                 Seed().U8(session.StreamCount()).Bytes(session.DefaultFormat(0)));
}

// One seed per get and set of every item, at the item's least sizes.
void TableSeeds(Corpus& corpus, const char* stem, unsigned path, ULONG stream,
                const KSPROPERTY_SET* sets, ULONG count)
{
    for (ULONG s = 0; s < count; s++) {
        for (ULONG i = 0; i < sets[s].PropertiesCount; i++) {
            const KSPROPERTY_ITEM& item = sets[s].PropertyItem[i];
            for (const ULONG flags : {ULONG(KSPROPERTY_TYPE_GET), ULONG(KSPROPERTY_TYPE_SET)}) {
                if ((flags == KSPROPERTY_TYPE_GET && !item.GetSupported) ||
                    (flags == KSPROPERTY_TYPE_SET && !item.SetSupported))
                    continue;
                // The straight path takes a set from the stream byte's bit 0.
                const ULONG requestStream = path == 2 ? (flags == KSPROPERTY_TYPE_SET) : stream;
                const std::vector<uint8_t> tail(item.MinProperty > sizeof(KSPROPERTY)
                                                    ? item.MinProperty - sizeof(KSPROPERTY)
                                                    : 0);
                const std::vector<uint8_t> data(item.MinData);
                const std::string name = std::string(stem) + "-set" + std::to_string(s) +
                                         "-id" + std::to_string(item.PropertyId) +
                                         (flags == KSPROPERTY_TYPE_GET ? "-get" : "-set");
                corpus.Write("property_fuzz", name,
                             Seed()
                                 .U8(path)
                                 .U8(requestStream)
                                 .U8(0xFF)
                                 .Raw(*sets[s].Set)
                                 .U32(item.PropertyId)
                                 .U32(flags)
                                 .U16(item.MinProperty)
                                 .U16(item.MinData)
                                 .Bytes(tail)
                                 .Bytes(data));
            }
        }
    }
}

void PropertySeeds(Corpus& corpus, vexfuzz::Session& session)
{
    const std::vector<uint8_t>& catalogue = session.Adapter().StreamCatalogue();
    HW_STREAM_HEADER header;
    std::memcpy(&header, catalogue.data(), sizeof header);
    TableSeeds(corpus, "adapter", 0, 0, header.DevicePropertiesArray,
               header.NumDevPropArrayEntries);
    TableSeeds(corpus, "handler", 2, 0, header.DevicePropertiesArray,
               header.NumDevPropArrayEntries);
    for (ULONG stream = 0; stream < header.NumberOfStreams; stream++) {
        HW_STREAM_INFORMATION info;
        std::memcpy(&info, catalogue.data() + sizeof header + stream * sizeof info, sizeof info);
        TableSeeds(corpus, Name("stream", stream).c_str(), 1, stream, info.StreamPropertiesArray,
                   info.NumStreamPropArrayEntries);
    }
}

// A data request of the data target; sizes above 64 KiB go in 4-byte units.
Seed& Request(Seed& seed, bool write, ULONG size, const std::vector<uint8_t>& data = {},
              bool toVbi = false)
{
    const bool big = size > 0xFFFF;
    seed.U8(0).U8((write ? 1 : 0) | (big ? 2 : 0) | (toVbi ? 4 : 0)).U32(0);
    seed.U16(big ? size / 4 : size).U8(0);
    return seed.Bytes(data);
}
Seed& State(Seed& seed, KSSTATE state) { return seed.U8(1).U8(state); }
Seed& Fields(Seed& seed, unsigned count) { return seed.U8(2).U8(count); }
Seed& CompanionState(Seed& seed, KSSTATE state) { return seed.U8(3).U8(state); }
// A property of the data target: set index (0 the video-port set), id, set
// or get, data.
Seed& Property(Seed& seed, unsigned set, ULONG id, bool isSet, const std::vector<uint8_t>& data)
{
    return seed.U8(4).U8(set).U8(id).U8(isSet).U8(data.size()).Bytes(data);
}
Seed& DisplayEvent(Seed& seed, bool modeChange) { return seed.U8(5).U8(modeChange); }
// A control request of the data target: 0 state query, 1 master clock, 2
// the stream's own format proposed.
Seed& Control(Seed& seed, unsigned kind)
{
    seed.U8(6).U8(kind);
    return kind == 2 ? seed.U8(0) : seed;
}

void DataSeeds(Corpus& corpus)
{
    const ULONG frame = 320 * 240 * 2;
    const ULONG vbiFrame = 19200;
    {
        Seed seed;
        seed.U8(0).U8(1);  // capture, with the video port connected
        CompanionState(seed, KSSTATE_PAUSE);
        CompanionState(seed, KSSTATE_RUN);
        State(seed, KSSTATE_PAUSE);
        State(seed, KSSTATE_RUN);
        Request(seed, false, frame);
        Request(seed, false, frame);
        Fields(seed, 4);
        Request(seed, false, frame);
        Fields(seed, 4);
        corpus.Write("data_fuzz", "capture-run", seed);
    }
    {
        Seed seed;
        seed.U8(2).U8(8);  // VBI, with the VBI video port connected
        CompanionState(seed, KSSTATE_PAUSE);
        CompanionState(seed, KSSTATE_RUN);
        State(seed, KSSTATE_PAUSE);
        State(seed, KSSTATE_RUN);
        Request(seed, false, vbiFrame);
        Fields(seed, 2);
        Request(seed, false, vbiFrame);
        Fields(seed, 4);
        corpus.Write("data_fuzz", "vbi-run", seed);
    }
    {
        KS_TVTUNER_CHANGE_INFO change = {};
        change.dwChannel = 4;
        change.dwAnalogVideoStandard = KS_AnalogVideo_NTSC_M;
        std::vector<uint8_t> bytes(sizeof change);
        std::memcpy(bytes.data(), &change, sizeof change);
        Seed seed;
        seed.U8(4).U8(2 | 8);  // analog input, VBI stream and VBI video port
        CompanionState(seed, KSSTATE_PAUSE);
        CompanionState(seed, KSSTATE_RUN);
        State(seed, KSSTATE_PAUSE);
        Request(seed, false, vbiFrame, {}, true);
        Request(seed, false, vbiFrame, {}, true);
        Request(seed, true, sizeof change, bytes);
        Request(seed, true, sizeof change, bytes);
        Fields(seed, 4);
        corpus.Write("data_fuzz", "tuner-change", seed);
        seed = Seed();
        seed.U8(4).U8(2 | 8);  // held until the analog input closes
        CompanionState(seed, KSSTATE_PAUSE);
        State(seed, KSSTATE_PAUSE);
        Request(seed, true, sizeof change, bytes);
        corpus.Write("data_fuzz", "tuner-change-closed-with-its-stream", seed);
    }
    {
        Seed seed;
        seed.U8(0).U8(4);  // capture, no video port, closed without a stop
        State(seed, KSSTATE_RUN);
        Request(seed, false, 64);
        Request(seed, true, 8, std::vector<uint8_t>(8, 0x5A));
        corpus.Write("data_fuzz", "capture-unconnected", seed);
    }
    {
        Seed seed;
        seed.U8(0).U8(1);  // capture through display events and port queries
        CompanionState(seed, KSSTATE_PAUSE);
        CompanionState(seed, KSSTATE_RUN);
        State(seed, KSSTATE_PAUSE);
        State(seed, KSSTATE_RUN);
        Request(seed, false, frame);
        Fields(seed, 2);
        Control(seed, 1);
        Control(seed, 2);
        DisplayEvent(seed, true);
        Fields(seed, 2);
        Control(seed, 0);
        DisplayEvent(seed, false);
        Property(seed, 3, KSPROPERTY_DROPPEDFRAMES_CURRENT, false,
                 std::vector<uint8_t>(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S)));
        Property(seed, 2, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, false,
                 std::vector<uint8_t>(sizeof(KSALLOCATOR_FRAMING)));
        State(seed, KSSTATE_PAUSE);
        State(seed, KSSTATE_RUN);
        Request(seed, false, frame);
        Fields(seed, 4);
        corpus.Write("data_fuzz", "display-events", seed);
    }
    {
        Seed seed;
        seed.U8(1).U8(1);  // the video port connected, queried and set
        Property(seed, 0, KSPROPERTY_VPCONFIG_VPDATAINFO, false,
                 std::vector<uint8_t>(sizeof(KS_AMVPDATAINFO)));
        Property(seed, 0, KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE, true,
                 std::vector<uint8_t>(sizeof(ULONG)));
        Property(seed, 0, KSPROPERTY_VPCONFIG_SURFACEPARAMS, true,
                 std::vector<uint8_t>(sizeof(KSVPSURFACEPARAMS)));
        State(seed, KSSTATE_PAUSE);
        State(seed, KSSTATE_RUN);
        DisplayEvent(seed, true);
        corpus.Write("data_fuzz", "video-port-properties", seed);
    }
    {
        Seed seed;
        seed.U8(1).U8(0);  // the video port's own data requests
        Request(seed, true, 16, std::vector<uint8_t>(16, 1));
        Request(seed, false, 16);
        corpus.Write("data_fuzz", "video-port-requests", seed);
    }
}

// One bus packet of the I2C target.
Seed& Packet(Seed& seed, unsigned address, unsigned flags, const std::vector<uint8_t>& write,
             unsigned readCount, unsigned orValue = 0, unsigned andValue = 0xFF,
             unsigned missing = 0)
{
    seed.U8(address).U16(flags).U8(write.size()).U8(readCount).U8(orValue).U8(andValue);
    return seed.U8(missing).Bytes(write);
}

void I2cSeeds(Corpus& corpus)
{
    const unsigned chip = 0;  // the chip's own address
    const unsigned write = I2COPERATION_WRITE;
    const unsigned read = I2COPERATION_READ;
    {
        Seed seed;
        seed.U8(0).U8(0).U8(0);
        Packet(seed, chip, write, {0x0A, 0x80}, 0);
        Packet(seed, chip, read, {0x0A}, 1);
        Packet(seed, chip, read, {0x00}, 8);
        corpus.Write("i2c_fuzz", "write-then-read", seed);
    }
    {
        Seed seed;
        seed.U8(0).U8(0).U8(0);
        Packet(seed, chip, I2COPERATION_READWRITE, {0x0E, 0x00}, 1, 0x40, 0xBF);
        corpus.Write("i2c_fuzz", "read-modify-write", seed);
    }
    {
        Seed seed;
        seed.U8(0).U8(0).U8(0);
        Packet(seed, chip, write | I2COPERATION_NOSTOP, {0x17}, 0);
        Packet(seed, chip, read, {}, 1);
        corpus.Write("i2c_fuzz", "repeated-start", seed);
    }
    {
        Seed seed;
        seed.U8(3 | 8 | 16).U8(1).U8(20);  // busy answers, a failed transaction, a refusal
        Packet(seed, chip, write, {0x0A, 0x10}, 0);
        Packet(seed, chip, read, {0x0A}, 1);
        corpus.Write("i2c_fuzz", "faults", seed);
    }
    {
        Seed seed;
        seed.U8(32 | 64).U8(0).U8(0);  // no chip, then reads refused
        Packet(seed, chip, read, {0x00}, 1);
        Packet(seed, 0x88, write, {0x00, 0x00}, 0);
        corpus.Write("i2c_fuzz", "no-answer", seed);
    }
    {
        Seed seed;
        seed.U8(0).U8(0).U8(0);
        Packet(seed, chip, write, {}, 0);
        Packet(seed, chip, write, {0x0A}, 1, 0, 0, 3);
        Packet(seed, chip, I2COPERATION_READWRITE, {}, 1);
        corpus.Write("i2c_fuzz", "refused-packets", seed);
    }
}

// One value of the registry target: name index, type index, data.
Seed& Value(Seed& seed, unsigned name, unsigned type, const std::vector<uint8_t>& data)
{
    return seed.U8(name).U8(type).U16(data.size()).Bytes(data);
}

void RegistrySeeds(Corpus& corpus)
{
    const unsigned sz = 0, dword = 1;
    {
        Seed seed;
        Value(seed, 0, sz, Utf16(u"0x8a"));
        Value(seed, 1, sz, Utf16(u"composite"));
        Value(seed, 2, sz, Utf16(u"svideo"));
        Value(seed, 4, sz, Utf16(u"16"));
        Value(seed, 5, sz, Utf16(u"TRUE"));
        Value(seed, 6, sz, Utf16(u"1"));
        Value(seed, 7, sz, Utf16(u"640"));
        corpus.Write("registry_fuzz", "every-value", seed);
    }
    {
        Seed seed;
        Value(seed, 0, sz, Utf16(u"0x88"));
        corpus.Write("registry_fuzz", "other-address", seed);
    }
    {
        Seed seed;
        Value(seed, 7, sz, Utf16(u"320", false));
        Value(seed, 3, sz, Utf16(u"none"));
        corpus.Write("registry_fuzz", "unterminated-width", seed);
    }
    {
        Seed seed;
        Value(seed, 7, dword, {0x80, 0x02, 0, 0});
        Value(seed, 4, sz, Utf16(std::u16string(200, u'8')));
        corpus.Write("registry_fuzz", "wrong-types", seed);
    }
    {
        Seed seed;
        Value(seed, 7, sz, Utf16(u"-360"));
        corpus.Write("registry_fuzz", "negative-width", seed);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    Corpus corpus(argv[1]);
    {
        vexfuzz::Session session;
        IntersectionSeeds(corpus, session);
        OpenSeeds(corpus, session);
        PropertySeeds(corpus, session);
    }
    DataSeeds(corpus);
    I2cSeeds(corpus);
    RegistrySeeds(corpus);
    return 0;
}
