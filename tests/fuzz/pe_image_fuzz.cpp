// Any bytes as a PE image file. The loader maps what is well-formed and
// refuses the rest with one line that names the image, and never reads or
// writes outside the file or the mapping. Every import binds to a
// stand-in and no code of the image runs. Of a mapped image, the entry
// point and every export lie inside it and are named by it, and once it
// is unmapped the process no longer knows its addresses.
#include <cstring>
#include <string>
#include <vector>

#include "sim/pe/image.h"
#include "tests/fuzz/fuzz_host.h"

namespace {

namespace pe = vexsim::pe;

const char kName[] = "fuzz.dll";
const uint32_t kOrdinalsTried = 16;

// Where every import binds: never called.
const uint8_t kStandIn[16] = {};

const void* BindEverything(std::string_view, std::string_view, uint32_t)
{
    return kStandIn;
}

void CheckNamed(const pe::Image& image, const void* address, const char* what)
{
    if (!image.Contains(address))
        vexfuzz::Fail("%s lies outside the image", what);
    std::string description;
    if (!pe::DescribeImageAddress(address, address, &description) ||
        description.rfind(kName, 0) != 0)
        vexfuzz::Fail("%s is not named by the image: \"%s\"", what, description.c_str());
}

void CheckMapped(const pe::Image& image)
{
    const auto* base = static_cast<const uint8_t*>(image.Base());
    if (base == nullptr || image.Size() == 0)
        vexfuzz::Fail("a mapped image has no memory");
    CheckNamed(image, base, "the base");
    CheckNamed(image, base + image.Size() - 1, "the last byte");
    if (image.EntryPoint() != nullptr)
        CheckNamed(image, image.EntryPoint(), "the entry point");
    for (const std::string& name : image.ExportNames()) {
        if (const void* address = image.Export(name))
            CheckNamed(image, address, ("export " + name).c_str());
    }
    for (uint32_t ordinal = 0; ordinal < kOrdinalsTried; ordinal++) {
        if (const void* address = image.ExportByOrdinal(ordinal))
            CheckNamed(image, address, ("export ordinal " + std::to_string(ordinal)).c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> file(data, data + size);
    pe::LoadOptions options;
    options.resolve = BindEverything;
    options.requireEntryPoint = false;
    std::string error;
    std::unique_ptr<pe::Image> image = pe::Image::Map(file, kName, options, &error);
    if (image == nullptr) {
        const std::string prefix = std::string(kName) + ": ";
        if (error.rfind(prefix, 0) != 0 || error.size() == prefix.size() ||
            error.find('\n') != std::string::npos)
            vexfuzz::Fail("a refusal is not one line naming the image: \"%s\"", error.c_str());
        return 0;
    }
    CheckMapped(*image);
    const void* base = image->Base();
    image.reset();
    if (pe::IsInImage(base))
        vexfuzz::Fail("an unmapped image's base is still known");
    return 0;
}
