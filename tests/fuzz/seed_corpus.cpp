// Writes the seed corpus of every fuzz target into <directory>/<target>/:
// the catalogue's own ranges and the formats made of them, every property
// of the driver's tables at its least sizes, data runs that capture and
// change the tuner, bus packets of each kind, registry values as an
// installer writes them, and small PE images. Each seed is in its target's
// input form.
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
#include "sim/pe/image.h"
#include "sim/pe/pe_format.h"
#include "tests/fuzz/fuzz_host.h"

namespace {

namespace fs = std::filesystem;

// Builds one input as a flat byte string by appending fields with no padding or separators between
// them. Each appender returns the same object, so a whole input can be written as one chain. When
// the chain starts from a temporary, as in the Corpus::Write calls, the returned reference dies
// with the full expression and must not be kept.
class Seed {
public:
    // Keeps just the low 8 bits: a stream count or data length of 256 would be written as 0. U16
    // cuts to 16 bits in the same way.
    Seed& U8(unsigned value) { return Raw(uint8_t(value)); }
    Seed& U16(unsigned value) { return Raw(uint16_t(value)); }
    Seed& U32(ULONG value) { return Raw(value); }
    Seed& Bytes(const std::vector<uint8_t>& bytes) { return Append(bytes.data(), bytes.size()); }
    template <class T>
    Seed& Raw(const T& value)
    {
        // Copies the object as it lies in memory, so numbers come out in the host's byte order and
        // a struct brings its padding along. T must be trivially copyable.
        return Append(&value, sizeof value);
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    Seed& Append(const void* data, size_t size)
    {
        // The old size has to be taken before the resize, as it is where the new bytes go. The
        // source must not lie inside bytes_, because the resize may move the buffer.
        const size_t end = bytes_.size();
        bytes_.resize(end + size);
        // An empty vector may hand over a null pointer, which memcpy does not accept even for zero
        // bytes.
        if (size != 0)
            std::memcpy(bytes_.data() + end, data, size);
        return *this;
    }

    std::vector<uint8_t> bytes_;
};

// Maps a target and a seed name to a file below the root. The name is the seed's identity: writing
// the same name again for a target replaces the earlier file, while files left under other names
// stay where they are.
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

// Gives the text as the bytes a registry string value holds. The buffer starts zeroed, so the
// terminator is there without being copied: "16" becomes (2 + 1) * 2 = 6 bytes, and an
// unterminated "320" is also 6 bytes.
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

// Writes three seeds per stream that differ only in the 16-bit size between the stream number and
// the range: ample room, four bytes, and just the KSDATAFORMAT head.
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
    // The stream count is one past the last valid index. Stream 0's range is borrowed so that the
    // stream number is the only thing wrong with the request.
    corpus.Write("intersection_fuzz", "no-such-stream",
                 Seed().U32(session.StreamCount()).U16(1024).Bytes(session.CatalogueRange(0)));
}

void OpenSeeds(Corpus& corpus, vexfuzz::Session& session)
{
    for (ULONG stream = 0; stream < session.StreamCount(); stream++) {
        std::vector<uint8_t> format = session.DefaultFormat(stream);
        corpus.Write("open_fuzz", Name("default-format", stream), Seed().U8(stream).Bytes(format));
        // Cuts off whatever follows the KSDATAFORMAT head, so the bytes present no longer cover
        // the whole format. The full format must be written before this, because the vector is
        // reused.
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
                // An item yields a seed only for the directions it supports, so a read-only
                // property gives one file and a read-write property two.
                if ((flags == KSPROPERTY_TYPE_GET && !item.GetSupported) ||
                    (flags == KSPROPERTY_TYPE_SET && !item.SetSupported))
                    continue;
                // The straight path takes a set from the stream byte's bit 0.
                const ULONG requestStream = path == 2 ? (flags == KSPROPERTY_TYPE_SET) : stream;
                // MinProperty counts the KSPROPERTY head, which the seed already carries as set,
                // id and flags; just the remainder is added as zeros. With a 24-byte head, a
                // minimum of 32 gives 8 tail bytes. The comparison keeps the unsigned subtraction
                // from wrapping when the minimum is smaller than the head.
                const std::vector<uint8_t> tail(item.MinProperty > sizeof(KSPROPERTY)
                                                    ? item.MinProperty - sizeof(KSPROPERTY)
                                                    : 0);
                const std::vector<uint8_t> data(item.MinData);
                // The table position and property id keep names apart within a stem, as in
                // "adapter-set0-id3-get". Callers need a different stem for each table and path,
                // or one seed would overwrite another.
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

// Walks the catalogue, which is one HW_STREAM_HEADER followed directly by an HW_STREAM_INFORMATION
// per stream. The copied structs still point at the driver's own property tables, so the session
// has to stay alive throughout.
void PropertySeeds(Corpus& corpus, vexfuzz::Session& session)
{
    const std::vector<uint8_t>& catalogue = session.Adapter().StreamCatalogue();
    HW_STREAM_HEADER header;
    // Copied out rather than cast, since a byte vector is not a typed object and the records after
    // the header need not be aligned for their type.
    std::memcpy(&header, catalogue.data(), sizeof header);
    // The device's tables are walked twice, once for path 0 and once for path 2, so the same
    // properties reach the driver by both routes. Path 1 below carries the per-stream tables.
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
    // The size field has 16 bits. A 320 by 240 frame of 153600 bytes goes as 38400 units with flag
    // 2 set, while 19200 goes as it is. A large size must be a multiple of 4, or the division
    // drops the remainder, and 262140 is the largest that fits.
    const bool big = size > 0xFFFF;
    seed.U8(0).U8((write ? 1 : 0) | (big ? 2 : 0) | (toVbi ? 4 : 0)).U32(0);
    seed.U16(big ? size / 4 : size).U8(0);
    return seed.Bytes(data);
}
// The first byte of a step tells the target what follows: 0 a data request, 1 a state, 2 fields, 3
// the companion's state, 4 a property, 5 a display event, 6 a control request. These helpers
// append to the seed they are given, so the order of the calls is the order of the steps.
Seed& State(Seed& seed, KSSTATE state) { return seed.U8(1).U8(state); }
Seed& Fields(Seed& seed, unsigned count) { return seed.U8(2).U8(count); }
Seed& CompanionState(Seed& seed, KSSTATE state) { return seed.U8(3).U8(state); }
// A property of the data target: set index (0 the video-port set), id, set
// or get, data.
Seed& Property(Seed& seed, unsigned set, ULONG id, bool isSet, const std::vector<uint8_t>& data)
{
    // The length goes out as one byte ahead of the data, so the data must stay below 256 bytes;
    // otherwise the rest would be read as further steps.
    return seed.U8(4).U8(set).U8(id).U8(isSet).U8(data.size()).Bytes(data);
}
Seed& DisplayEvent(Seed& seed, bool modeChange) { return seed.U8(5).U8(modeChange); }
// A control request of the data target: 0 state query, 1 master clock, 2
// the stream's own format proposed.
Seed& Control(Seed& seed, unsigned kind)
{
    seed.U8(6).U8(kind);
    // Kind 2 takes one more byte than the others. Leaving it out would shift each step that
    // follows.
    return kind == 2 ? seed.U8(0) : seed;
}

// Each block writes two head bytes, the stream to open and a set of option bits, and then a script
// of steps. A seed holds no step count, so a script simply ends with its last step.
void DataSeeds(Corpus& corpus)
{
    // Two bytes per pixel, 153600 bytes in all, which takes the scaled size form in Request.
    const ULONG frame = 320 * 240 * 2;
    const ULONG vbiFrame = 19200;
    {
        Seed seed;
        seed.U8(0).U8(1);  // capture, with the video port connected
        // The companion stream is taken through pause to run before the main stream starts, so the
        // main stream begins with its video port already running.
        CompanionState(seed, KSSTATE_PAUSE);
        CompanionState(seed, KSSTATE_RUN);
        State(seed, KSSTATE_PAUSE);
        State(seed, KSSTATE_RUN);
        // Two buffers are queued before any field arrives and a third after four fields, so the
        // script covers both waiting buffers and one queued while running.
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
        // Request takes plain bytes, so the struct is flattened once here and reused by both tuner
        // seeds.
        std::vector<uint8_t> bytes(sizeof change);
        std::memcpy(bytes.data(), &change, sizeof change);
        Seed seed;
        seed.U8(4).U8(2 | 8);  // analog input, VBI stream and VBI video port
        CompanionState(seed, KSSTATE_PAUSE);
        CompanionState(seed, KSSTATE_RUN);
        State(seed, KSSTATE_PAUSE);
        // The VBI buffers go in ahead of the change requests, so there are buffers waiting when
        // the tuner data arrives. The last argument sends them to the VBI stream instead of the
        // stream the seed opened.
        Request(seed, false, vbiFrame, {}, true);
        Request(seed, false, vbiFrame, {}, true);
        Request(seed, true, sizeof change, bytes);
        Request(seed, true, sizeof change, bytes);
        Fields(seed, 4);
        corpus.Write("data_fuzz", "tuner-change", seed);
        // Starts the second script from nothing; without it the new head bytes would be read as
        // steps of the first script.
        seed = Seed();
        seed.U8(4).U8(2 | 8);  // held until the analog input closes
        CompanionState(seed, KSSTATE_PAUSE);
        State(seed, KSSTATE_PAUSE);
        // No VBI buffer is queued and no field follows, so the script ends with this request still
        // outstanding.
        Request(seed, true, sizeof change, bytes);
        corpus.Write("data_fuzz", "tuner-change-closed-with-its-stream", seed);
    }
    {
        Seed seed;
        seed.U8(0).U8(4);  // capture, no video port, closed without a stop
        State(seed, KSSTATE_RUN);
        // Far smaller than a 153600-byte frame, and followed by a write to a stream that otherwise
        // receives reads.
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
        // The display change falls between two runs of fields, with a buffer queued before it. The
        // state query then comes before the event that ends the change.
        DisplayEvent(seed, true);
        Fields(seed, 2);
        Control(seed, 0);
        DisplayEvent(seed, false);
        Property(seed, 3, KSPROPERTY_DROPPEDFRAMES_CURRENT, false,
                 std::vector<uint8_t>(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S)));
        Property(seed, 2, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, false,
                 std::vector<uint8_t>(sizeof(KSALLOCATOR_FRAMING)));
        // Steps back to pause and runs again after the display events, then queues a fresh frame,
        // so the seed also covers a restart.
        State(seed, KSSTATE_PAUSE);
        State(seed, KSSTATE_RUN);
        Request(seed, false, frame);
        Fields(seed, 4);
        corpus.Write("data_fuzz", "display-events", seed);
    }
    {
        Seed seed;
        seed.U8(1).U8(1);  // the video port connected, queried and set
        // The zeroed vector sets the size of the buffer for a get; for the two sets below, the
        // zeros are the value itself.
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
    // A packet has a fixed head of 8 bytes followed by the bytes to write, whose count is one byte
    // and so must stay below 256. The default masks, OR with 0 and AND with 0xFF, leave a value as
    // it is.
    seed.U8(address).U16(flags).U8(write.size()).U8(readCount).U8(orValue).U8(andValue);
    return seed.U8(missing).Bytes(write);
}

// Each seed opens with three bytes of fault settings, all zero for a bus that behaves, and then
// lists its packets in bus order.
void I2cSeeds(Corpus& corpus)
{
    const unsigned chip = 0;  // the chip's own address
    const unsigned write = I2COPERATION_WRITE;
    const unsigned read = I2COPERATION_READ;
    {
        Seed seed;
        seed.U8(0).U8(0).U8(0);
        // Writes 0x80 to register 0x0A, reads the same register back, then reads a run of 8 bytes
        // from register 0.
        Packet(seed, chip, write, {0x0A, 0x80}, 0);
        Packet(seed, chip, read, {0x0A}, 1);
        Packet(seed, chip, read, {0x00}, 8);
        corpus.Write("i2c_fuzz", "write-then-read", seed);
    }
    {
        Seed seed;
        seed.U8(0).U8(0).U8(0);
        // The two masks complement each other: AND with 0xBF clears bit 6 and OR with 0x40 sets
        // it, so the other bits of register 0x0E keep what was read.
        Packet(seed, chip, I2COPERATION_READWRITE, {0x0E, 0x00}, 1, 0x40, 0xBF);
        corpus.Write("i2c_fuzz", "read-modify-write", seed);
    }
    {
        Seed seed;
        seed.U8(0).U8(0).U8(0);
        // Without a stop the bus stays claimed, so the next packet begins with a repeated start.
        // It writes nothing because the register number has already been sent here.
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
        // Three malformed packets: a write with nothing to write, a write that also asks for a
        // byte back, and a read-modify-write that names no register.
        Packet(seed, chip, write, {}, 0);
        Packet(seed, chip, write, {0x0A}, 1, 0, 0, 3);
        Packet(seed, chip, I2COPERATION_READWRITE, {}, 1);
        corpus.Write("i2c_fuzz", "refused-packets", seed);
    }
}

// One value of the registry target: name index, type index, data.
Seed& Value(Seed& seed, unsigned name, unsigned type, const std::vector<uint8_t>& data)
{
    // Matches what ReadValues in the registry target consumes. Type indexes below 4 pick a known
    // type; a larger one would need 4 more bytes before the length. The target takes the length
    // modulo 600, so data must stay under 600 bytes to arrive whole.
    return seed.U8(name).U8(type).U16(data.size()).Bytes(data);
}

void RegistrySeeds(Corpus& corpus)
{
    const unsigned sz = 0, dword = 1;
    {
        Seed seed;
        // The first number indexes the target's kNames: 0 is I2cAddress, 1 and 2 are MUX0 and
        // MUX1, 4 is DataWidth, 5 EmbeddedControl, 6 OutputEnablePolarity and 7
        // DefaultDecoderWidth. Reordering that table changes the meaning of these seeds.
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
        // The bytes are 0x00000280 in little-endian order, which is 640: a sensible width, but
        // stored as a number where text is expected.
        Value(seed, 7, dword, {0x80, 0x02, 0, 0});
        // 200 characters and a terminator make 402 bytes, long for a width yet under the target's
        // limit of 600, so the value is not shortened.
        Value(seed, 4, sz, Utf16(std::u16string(200, u'8')));
        corpus.Write("registry_fuzz", "wrong-types", seed);
    }
    {
        Seed seed;
        Value(seed, 7, sz, Utf16(u"-360"));
        corpus.Write("registry_fuzz", "negative-width", seed);
    }
}

namespace pe = vexsim::pe;

// What varies between the images. The strings go into fixed slots in .rdata: the module name has
// 16 bytes (0x80 to 0x90) and each import name 30 (0x92 to 0xB0 and 0xB2 to 0xD0), terminators
// included. A longer string would run into the data behind it.
struct PeSeedOptions {
    bool dll = true;
    uint32_t sectionAlignment = 0x1000;
    const char* module = "kernel32.dll";
    const char* imports[2] = {"SetLastError", "GetLastError"};
};

// A PE32 image for i386 as the platform's linker lays out a small library:
// headers, .text, .rdata (a table of code addresses, the import and export
// tables), .data (the import address table and a pointer to a global),
// .bss and .reloc, then a COFF symbol table. Its absolute addresses are
// relocated by HIGHLOW entries in code and data and by HIGH and LOW halves
// in code; it imports by name and by ordinal, and exports by name, by
// ordinal only and by forwarding.
class PeSeedImage {
public:
    // The buffer starts as 0xA00 zero bytes, and the builders fill in just the non-zero parts;
    // gaps such as import hints and list terminators rely on that. Symbols comes last because it
    // grows the buffer past the sections.
    explicit PeSeedImage(const PeSeedOptions& options) : options_(options), bytes_(kSymbolsAt)
    {
        Headers();
        Code();
        ReadOnlyData();
        Data();
        Relocations();
        Symbols();
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    static constexpr uint32_t kBase = 0x10000000;
    static constexpr uint32_t kFileAlignment = 0x200;
    static constexpr uint32_t kSectionCount = 5;
    // Five file blocks: the headers and the four sections that have data. It equals the section
    // count only because .bss, which has no data, makes up for the headers.
    static constexpr uint32_t kSymbolsAt = 5 * kFileAlignment;
    static constexpr uint32_t kInitializedData = 0x00000040;

    // Sections follow the headers one alignment apart. With 0x1000, .text is at 0x1000 and .reloc
    // at 0x5000, and Rva(5) gives the image size, 0x6000. This holds while each section fits in
    // one alignment unit.
    uint32_t Rva(uint32_t section) const { return (section + 1) * options_.sectionAlignment; }
    uint32_t Text() const { return Rva(0); }
    uint32_t ReadOnly() const { return Rva(1); }
    uint32_t Writable() const { return Rva(2); }
    uint32_t Zeroed() const { return Rva(3); }
    uint32_t Relocs() const { return Rva(4); }
    // The sections with data follow the headers in the file, one file
    // alignment each.
    static uint32_t RawAt(uint32_t section) { return (section + 1) * kFileAlignment; }

    template <class T>
    void Put(uint32_t at, const T& value)
    {
        if (at + sizeof value > bytes_.size())
            bytes_.resize(at + sizeof value);
        std::memcpy(bytes_.data() + at, &value, sizeof value);
    }
    void PutText(uint32_t at, const char* text)
    {
        // Runs up to and including the terminating zero.
        for (size_t i = 0; i <= std::strlen(text); i++)
            Put(at + uint32_t(i), uint8_t(text[i]));
    }
    void PutBytes(uint32_t at, const std::vector<uint8_t>& bytes)
    {
        for (size_t i = 0; i < bytes.size(); i++)
            Put(at + uint32_t(i), bytes[i]);
    }
    // File offsets in the sections' data.
    static uint32_t TextAt(uint32_t offset) { return RawAt(0) + offset; }
    static uint32_t ReadOnlyAt(uint32_t offset) { return RawAt(1) + offset; }
    static uint32_t DataAt(uint32_t offset) { return RawAt(2) + offset; }
    // Index 3 although .reloc is the fifth section: .bss takes no room in the file, so .reloc data
    // is the fourth block, at 0x800.
    static uint32_t RelocsAt(uint32_t offset) { return RawAt(3) + offset; }

    // Lays out the first 0x200 bytes: the signature at 0x40, the file header at 0x44, the optional
    // header at 0x58 and the section headers from 0x138. Five headers of 40 bytes end exactly at
    // 0x200, so a sixth would overwrite .text.
    void Headers()
    {
        Put<uint16_t>(0, pe::kDosSignature);
        Put<uint32_t>(pe::kDosPeOffsetAt, 0x40);
        Put<uint32_t>(0x40, pe::kPeSignature);
        pe::FileHeader file{};
        file.Machine = pe::kMachineI386;
        file.NumberOfSections = kSectionCount;
        file.PointerToSymbolTable = kSymbolsAt;
        // Counts records, not names: four symbols and one auxiliary record.
        file.NumberOfSymbols = 5;
        file.SizeOfOptionalHeader = sizeof(pe::OptionalHeader32);
        file.Characteristics = pe::kFileExecutableImage | (options_.dll ? pe::kFileDll : 0);
        Put(0x44, file);

        pe::OptionalHeader32 optional{};
        optional.Magic = pe::kOptionalMagicPe32;
        optional.SizeOfCode = kFileAlignment;
        optional.AddressOfEntryPoint = Text();
        optional.BaseOfCode = Text();
        optional.BaseOfData = ReadOnly();
        optional.ImageBase = kBase;
        optional.SectionAlignment = options_.sectionAlignment;
        optional.FileAlignment = kFileAlignment;
        optional.MajorOperatingSystemVersion = 4;
        optional.MajorSubsystemVersion = 4;
        optional.SizeOfImage = Rva(kSectionCount);
        optional.SizeOfHeaders = kFileAlignment;
        optional.Subsystem = options_.dll ? pe::kSubsystemWindowsGui : pe::kSubsystemNative;
        optional.NumberOfRvaAndSizes = pe::kDirectoryCount;
        // The range covers 0xD0 to 0x180 of .rdata, including the forwarder string at 0x140. An
        // export whose address falls inside the export directory is taken as a forwarder, so the
        // size must reach that string. The driver image keeps the same bytes but has no directory
        // entry for them.
        if (options_.dll)
            optional.Directory[pe::kDirectoryExport] = {ReadOnly() + 0xD0, 0xB0};
        // Two descriptors: the one that is filled in and the zeroed one that ends the list.
        optional.Directory[pe::kDirectoryImport] = {ReadOnly() + 0x10, 2 * sizeof(pe::ImportDescriptor)};
        // The 44 bytes are the three blocks Relocations writes, 20 + 12 + 12. A changed entry
        // count has to be carried over here and into the .reloc size below.
        optional.Directory[pe::kDirectoryBaseReloc] = {Relocs(), 44};
        const uint32_t optionalAt = 0x44 + sizeof(pe::FileHeader);
        Put(optionalAt, optional);

        const struct {
            const char* name;
            uint32_t size;
            uint32_t characteristics;
            bool raw;
        } sections[kSectionCount] = {
            {".text", 0x40, pe::kSectionCode | pe::kSectionExecute | pe::kSectionRead, true},
            {".rdata", 0x180, kInitializedData | pe::kSectionRead, true},
            {".data", 0x18, kInitializedData | pe::kSectionRead | pe::kSectionWrite, true},
            {".bss", 0x10, pe::kSectionUninitializedData | pe::kSectionRead | pe::kSectionWrite, false},
            {".reloc", 44, kInitializedData | pe::kSectionRead, true},
        };
        // Advances only for sections with data, so file positions stay packed while addresses keep
        // counting: .reloc gets address slot 4 but file block 3.
        uint32_t rawIndex = 0;
        for (uint32_t i = 0; i < kSectionCount; i++) {
            pe::SectionHeader section{};
            std::memcpy(section.Name, sections[i].name, std::strlen(sections[i].name));
            section.VirtualSize = sections[i].size;
            section.VirtualAddress = Rva(i);
            if (sections[i].raw) {
                section.SizeOfRawData = kFileAlignment;
                section.PointerToRawData = RawAt(rawIndex++);
            }
            section.Characteristics = sections[i].characteristics;
            Put(optionalAt + sizeof optional + i * uint32_t(sizeof section), section);
        }
    }

    void Code()
    {
        // The absolute address of the global at .data + 0x10, 0x10003010 with 0x1000 alignment. It
        // is stored whole at .text + 0x11, and as the halves 0x1000 and 0x3010 at 0x32 and 0x36.
        // Each operand offset appears again in Relocations, so moving an instruction means
        // changing both.
        const uint32_t counter = kBase + Writable() + 0x10;
        PutBytes(TextAt(0x00), {0xB8, 1, 0, 0, 0, 0xC2, 0x0C, 0x00});  // mov eax, 1; ret 12
        PutBytes(TextAt(0x10), {0xB8});                                 // mov eax, counter
        Put(TextAt(0x11), counter);
        PutBytes(TextAt(0x15), {0xC3});
        PutBytes(TextAt(0x20), {0xFF, 0x15});  // call [the first import]
        // The operand is the address of the first import slot, not of the function; the loader
        // puts the function's address in that slot.
        Put(TextAt(0x22), kBase + Writable());
        PutBytes(TextAt(0x26), {0xC3});
        PutBytes(TextAt(0x30), {0x66, 0xB8});  // mov ax, high half; mov dx, low half
        Put(TextAt(0x32), uint16_t(counter >> 16));
        PutBytes(TextAt(0x34), {0x66, 0xBA});
        Put(TextAt(0x36), uint16_t(counter));
        PutBytes(TextAt(0x38), {0xC3});
    }

    // Two imports by name, one by ordinal 2, and the zero that ends the list. The same four words
    // are written to .rdata as the lookup table and to .data as the address table, which holds
    // this copy until the loader replaces it with addresses.
    void ImportLookup(uint32_t at)
    {
        Put(at, ReadOnly() + 0x90);
        Put(at + 4, ReadOnly() + 0xB0);
        Put(at + 8, pe::kImportByOrdinal | 2);
        Put(at + 12, uint32_t{0});
    }

    void ReadOnlyData()
    {
        Put(ReadOnlyAt(0x00), kBase + Text() + 0x10);
        Put(ReadOnlyAt(0x04), kBase + Text() + 0x20);
        pe::ImportDescriptor import{};
        import.OriginalFirstThunk = ReadOnly() + 0x40;
        import.Name = ReadOnly() + 0x80;
        import.FirstThunk = Writable();
        Put(ReadOnlyAt(0x10), import);
        ImportLookup(ReadOnlyAt(0x40));
        PutText(ReadOnlyAt(0x80), options_.module);
        // Each name starts 2 bytes into its entry, as the entry at 0x90 or 0xB0 begins with a
        // 16-bit hint, here left zero.
        PutText(ReadOnlyAt(0x92), options_.imports[0]);
        PutText(ReadOnlyAt(0xB2), options_.imports[1]);

        pe::ExportDirectory exports{};
        exports.Name = ReadOnly() + 0x130;
        exports.Base = 1;
        exports.NumberOfFunctions = 4;
        exports.NumberOfNames = 3;
        exports.AddressOfFunctions = ReadOnly() + 0x100;
        exports.AddressOfNames = ReadOnly() + 0x110;
        exports.AddressOfNameOrdinals = ReadOnly() + 0x120;
        Put(ReadOnlyAt(0xD0), exports);
        // The third address points at the forwarder string instead of code. The fourth has no name
        // and can be reached only as ordinal 4, the base of 1 plus index 3.
        const uint32_t functions[] = {Text() + 0x10, Text() + 0x20, ReadOnly() + 0x140, Text() + 0x30};
        Put(ReadOnlyAt(0x100), functions);
        const uint32_t names[] = {ReadOnly() + 0x160, ReadOnly() + 0x168, ReadOnly() + 0x170};
        Put(ReadOnlyAt(0x110), names);
        // Indexes into the function table, in the order of the names: Call takes entry 1 (.text +
        // 0x20), Counter entry 0 (.text + 0x10) and Forwarded entry 2. The names are in ascending
        // order, as a binary search of the table requires.
        const uint16_t ordinals[] = {1, 0, 2};
        Put(ReadOnlyAt(0x120), ordinals);
        PutText(ReadOnlyAt(0x130), "seed.dll");
        PutText(ReadOnlyAt(0x140), "kernel32.SetLastError");
        PutText(ReadOnlyAt(0x160), "Call");
        PutText(ReadOnlyAt(0x168), "Counter");
        PutText(ReadOnlyAt(0x170), "Forwarded");
    }

    void Data()
    {
        ImportLookup(DataAt(0x00));
        Put(DataAt(0x10), uint32_t{7});
        // A pointer stored in data to the global just before it, which gives .data its own
        // relocation at 0x14.
        Put(DataAt(0x14), kBase + Writable() + 0x10);
    }

    void Relocations()
    {
        // The type goes in the top 4 bits and the offset within the page in the low 12, so HIGHLOW
        // at 0x11 is 0x3011. An offset of 0x1000 or more would spill into the type.
        const auto entry = [](unsigned type, uint32_t offset) { return uint16_t(type << 12 | offset); };
        uint32_t at = RelocsAt(0);
        // Writes one block at the running position and moves past it. The size includes the 8-byte
        // head: 6 entries give 20 bytes. The zero entries in the calls are padding that a loader
        // skips, and they keep each block a multiple of 4 bytes.
        const auto block = [&](uint32_t page, const std::vector<uint16_t>& entries) {
            Put(at, pe::BaseRelocationBlock{page, uint32_t(8 + 2 * entries.size())});
            for (size_t i = 0; i < entries.size(); i++)
                Put(at + 8 + 2 * uint32_t(i), entries[i]);
            at += 8 + 2 * uint32_t(entries.size());
        };
        block(Text(), {entry(pe::kRelocHighLow, 0x11), entry(pe::kRelocHighLow, 0x22),
                       entry(pe::kRelocHigh, 0x32), entry(pe::kRelocLow, 0x36), 0, 0});
        block(ReadOnly(), {entry(pe::kRelocHighLow, 0x00), entry(pe::kRelocHighLow, 0x04)});
        block(Writable(), {entry(pe::kRelocHighLow, 0x14), 0});
    }

    // A short name, a C++ name with an auxiliary record, a static stdcall
    // function and the entry point, the last three named from the string
    // table.
    void Symbols()
    {
        // Fills one 18-byte record. A name of up to 8 characters sits in the record itself, and
        // "_Counter" fills it with no terminator. For a longer one the first 4 bytes stay zero and
        // the next 4 hold its offset in the string table.
        const auto symbol = [&](uint32_t index, uint32_t nameOffset, const char* shortName,
                                uint32_t value, uint8_t storageClass, uint8_t auxiliaries) {
            const uint32_t at = kSymbolsAt + index * pe::kSymbolSize;
            if (shortName != nullptr)
                std::memcpy(bytes_.data() + at, shortName, std::strlen(shortName));
            else
                Put(at + 4, nameOffset);
            Put(at + 8, value);
            Put(at + 12, uint16_t{1});
            Put(at + 14, pe::kSymbolTypeFunction);
            Put(at + 16, storageClass);
            Put(at + 17, auxiliaries);
        };
        // Must come before the first record, since a short name is copied straight into the buffer
        // without growing it. Record 2 stays zero as the auxiliary record of symbol 1.
        bytes_.resize(kSymbolsAt + 5 * pe::kSymbolSize);
        symbol(0, 0, "_Counter", 0x10, pe::kSymbolClassExternal, 0);
        symbol(1, 4, nullptr, 0x20, pe::kSymbolClassExternal, 1);
        symbol(3, 14, nullptr, 0x30, pe::kSymbolClassStatic, 0);
        symbol(4, 24, nullptr, 0x00, pe::kSymbolClassExternal, 0);
        // Name offsets count from the table's start, which holds its own 4-byte size. Each name
        // takes 10 bytes with its terminator, hence 4, 14 and 24. The size, 34, is written last,
        // when the buffer's end is known.
        const uint32_t stringsAt = uint32_t(bytes_.size());
        PutText(stringsAt + 4, "__Z4Callv");
        PutText(stringsAt + 14, "_Halves@0");
        PutText(stringsAt + 24, "_Entry@12");
        Put(stringsAt, uint32_t(bytes_.size()) - stringsAt);
    }

    PeSeedOptions options_;
    std::vector<uint8_t> bytes_;
};

// The seeds that are images must map, or they would teach the fuzzer
// nothing past the first refusal.
void ExpectMaps(const std::vector<uint8_t>& image, const char* name)
{
    static const uint8_t standIn = 0;
    pe::LoadOptions options;
    // Each import, by name or by ordinal, resolves to the address of one static byte. Mapping
    // needs an address for the slot, and nothing here runs the code that would call it.
    options.resolve = [](std::string_view, std::string_view, uint32_t) -> const void* {
        return &standIn;
    };
    std::string error;
    if (pe::Image::Map(image, name, options, &error) == nullptr)
        vexfuzz::Fail("seed %s does not map: %s", name, error.c_str());
}

// Images that should load go through valid, which maps them before writing. The damaged ones are
// made from the finished library and written directly, as they need not map.
void PeImageSeeds(Corpus& corpus)
{
    const auto write = [&](const char* name, const std::vector<uint8_t>& image) {
        corpus.Write("pe_image_fuzz", name, Seed().Bytes(image));
    };
    const auto valid = [&](const char* name, const PeSeedOptions& options) {
        PeSeedImage image(options);
        ExpectMaps(image.bytes(), name);
        write(name, image.bytes());
        return image.bytes();
    };
    const std::vector<uint8_t> library = valid("library", {});
    PeSeedOptions driver;
    driver.dll = false;
    driver.module = "ntoskrnl.exe";
    driver.imports[0] = "KeSetEvent";
    driver.imports[1] = "ExFreePool";
    valid("driver", driver);
    PeSeedOptions packed;
    packed.sectionAlignment = 0x200;  // sections share pages with the headers
    valid("small-alignment", packed);

    std::vector<uint8_t> stripped = library;
    pe::FileHeader file;
    std::memcpy(&file, stripped.data() + 0x44, sizeof file);
    // The flag and the directory entry are changed together, so the headers agree that there are
    // no relocations. The .reloc section itself remains in the image.
    file.Characteristics |= pe::kFileRelocsStripped;
    std::memcpy(stripped.data() + 0x44, &file, sizeof file);
    // Steps over the fixed part of the optional header and the directories before the relocation
    // entry: 0x44 + 20 + 96 + 5 * 8 = 0xE0.
    const uint32_t relocDirectoryAt = 0x44 + sizeof file + pe::kOptionalHeaderFixedSize +
                                      pe::kDirectoryBaseReloc * sizeof(pe::DataDirectory);
    std::memset(stripped.data() + relocDirectoryAt, 0, sizeof(pe::DataDirectory));
    write("relocations-stripped", stripped);
    // The cut falls 0x80 bytes into .rdata, right where the imported module's name would start.
    // The headers still describe the exports, .data, .reloc and symbols that are gone.
    write("truncated-in-rdata",
          std::vector<uint8_t>(library.begin(), library.begin() + 0x480));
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
        // Only these three groups need a running driver to ask for its catalogue and formats. The
        // scope ends the session before the remaining seeds, which are built from constants alone.
        vexfuzz::Session session;
        IntersectionSeeds(corpus, session);
        OpenSeeds(corpus, session);
        PropertySeeds(corpus, session);
    }
    DataSeeds(corpus);
    I2cSeeds(corpus);
    RegistrySeeds(corpus);
    PeImageSeeds(corpus);
    return 0;
}
