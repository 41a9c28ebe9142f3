// Registry keys and value queries. A key handle refers to the key itself,
// so values set while it is open are seen by later queries.
#include "sim/kernel/registry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/kernel/handles.h"
#include "sim/kernel/thread_state.h"

namespace vexsim::kernel {
namespace {

struct RegistryValue {
    std::u16string name;
    ULONG type;
    std::vector<unsigned char> data;
};

// Derives from KernelObject so that the handle table can hold it, and ZwQueryValueKey can recover
// the type with a dynamic cast.
struct RegistryKey : KernelObject {
    std::vector<RegistryValue> values;
};

// The one lock also guards the values inside every key, including keys reached through a handle
// rather than through the map.
struct Registry {
    std::mutex lock;
    std::map<PDEVICE_OBJECT, std::shared_ptr<RegistryKey>> driverKeys;
    // While set, it is the status returned for every otherwise valid attempt to open a key.
    std::optional<NTSTATUS> refusal;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

char16_t UpcaseAscii(char16_t c)
{
    // Letters outside a to z are compared exactly, so accented letters that differ in case make
    // different names.
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool SameName(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return UpcaseAscii(x) == UpcaseAscii(y); });
}

// The value named `name` in `key`; the registry lock is held.
RegistryValue* FindValue(RegistryKey& key, std::u16string_view name)
{
    // The result points into the key's vector, so it is good only until a value is added or
    // removed, and only under the lock.
    for (RegistryValue& value : key.values) {
        if (SameName(value.name, name))
            return &value;
    }
    return nullptr;
}

ULONG AlignToUlong(ULONG offset)
{
    // Rounds up to a multiple of four: 30 becomes 33 & ~3 = 32, and 28 stays 28.
    return (offset + sizeof(ULONG) - 1) & ~static_cast<ULONG>(sizeof(ULONG) - 1);
}

// Lays a value out in one of the published records. Fills the fixed part
// when it fits and the variable parts only as far as the buffer allows;
// the data is copied only when all of it fits.
class RecordWriter {
public:
    RecordWriter(unsigned char* buffer, ULONG length, PULONG resultLength)
        : buffer_(buffer), length_(length), resultLength_(resultLength)
    {
    }

    // Gives the type and name only. Passing no data offset keeps the data out of the required
    // length.
    NTSTATUS Basic(const RegistryValue& value)
    {
        KEY_VALUE_BASIC_INFORMATION fixed{0, value.type, NameBytes(value), {0}};
        const ULONG nameOffset = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
        return Write(&fixed, nameOffset, value, nameOffset, std::nullopt);
    }

    NTSTATUS Full(const RegistryValue& value)
    {
        const ULONG nameOffset = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
        // The data follows the name at the next ULONG boundary. With the name at offset 20, a
        // five-character name ends at 30 and its data starts at 32.
        const ULONG dataOffset = AlignToUlong(nameOffset + NameBytes(value));
        KEY_VALUE_FULL_INFORMATION fixed{0, value.type, dataOffset, DataBytes(value),
                                         NameBytes(value), {0}};
        return Write(&fixed, nameOffset, value, nameOffset, dataOffset);
    }

    // Gives the type and data without the name, so the data comes directly after the fixed fields.
    NTSTATUS Partial(const RegistryValue& value)
    {
        KEY_VALUE_PARTIAL_INFORMATION fixed{0, value.type, DataBytes(value), {0}};
        const ULONG dataOffset = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
        return Write(&fixed, dataOffset, value, std::nullopt, dataOffset);
    }

private:
    static ULONG NameBytes(const RegistryValue& value)
    {
        return static_cast<ULONG>(value.name.size() * sizeof(char16_t));
    }

    static ULONG DataBytes(const RegistryValue& value)
    {
        return static_cast<ULONG>(value.data.size());
    }

    // Shared by the three layouts; an absent offset means the layout lacks that part. For a 4-byte
    // value in the partial layout, whose data starts at 12, the required length is 16. A buffer
    // under 12 bytes gets STATUS_BUFFER_TOO_SMALL and no data, 12 to 15 bytes get the fixed part
    // with STATUS_BUFFER_OVERFLOW, and 16 or more succeed.
    template <typename Fixed>
    NTSTATUS Write(const Fixed* fixed, ULONG fixedBytes, const RegistryValue& value,
                   std::optional<ULONG> nameOffset, std::optional<ULONG> dataOffset)
    {
        ULONG required = fixedBytes;
        if (nameOffset)
            required = std::max(required, *nameOffset + NameBytes(value));
        if (dataOffset)
            required = std::max(required, *dataOffset + DataBytes(value));
        // Set before any size check, so a caller can pass length 0 to learn the size it needs; the
        // buffer is not touched in that case.
        if (resultLength_ != nullptr)
            *resultLength_ = required;
        if (length_ < fixedBytes)
            return STATUS_BUFFER_TOO_SMALL;
        // The count is the offset of the trailing array, not sizeof, so the array's placeholder
        // element is not copied.
        std::memcpy(buffer_, fixed, fixedBytes);
        if (nameOffset) {
            // Cannot wrap below zero: where there is a name, its offset equals fixedBytes, and
            // shorter buffers have already returned. A name that does not fit is cut off.
            const ULONG room = length_ - *nameOffset;
            std::memcpy(buffer_ + *nameOffset, value.name.data(),
                        std::min<ULONG>(room, NameBytes(value)));
        }
        if (length_ < required)
            return STATUS_BUFFER_OVERFLOW;
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (dataOffset && !value.data.empty())
            std::memcpy(buffer_ + *dataOffset, value.data.data(), value.data.size());
        return STATUS_SUCCESS;
    }

    unsigned char* buffer_;
    ULONG length_;
    PULONG resultLength_;
};

}  // namespace

void CreateDriverKey(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    // Indexing inserts a null pointer for a new device, which is then filled. An existing key is
    // left as it is, so its values and open handles stay valid.
    auto& key = TheRegistry().driverKeys[device];
    if (!key)
        key = std::make_shared<RegistryKey>();
}

void DeleteDriverKey(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    // Drops only the map's reference. Anything else that shares the key, such as an open in
    // progress, keeps it alive.
    TheRegistry().driverKeys.erase(device);
}

void SetRegistryValue(PDEVICE_OBJECT device, std::u16string_view name, ULONG type,
                      const void* data, size_t length)
{
    // Runs before the guard below because it locks the same non-recursive mutex.
    CreateDriverKey(device);
    const auto* bytes = static_cast<const unsigned char*>(data);
    RegistryValue value{std::u16string(name), type, std::vector<unsigned char>(bytes, bytes + length)};
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    RegistryKey& key = *TheRegistry().driverKeys[device];
    // The whole entry is replaced, so the stored name takes on the new spelling and case as well
    // as the new type and data.
    if (RegistryValue* existing = FindValue(key, name))
        *existing = std::move(value);
    else
        key.values.push_back(std::move(value));
}

void SetRegistryString(PDEVICE_OBJECT device, std::u16string_view name, std::u16string_view text,
                       bool terminated)
{
    std::u16string data(text);
    if (terminated)
        data.push_back(u'\0');
    // The length is in bytes and counts the terminator if there is one: "AB" is stored as 6 bytes
    // with it and 4 without.
    SetRegistryValue(device, name, REG_SZ, data.data(), data.size() * sizeof(char16_t));
}

void DeleteRegistryValue(PDEVICE_OBJECT device, std::u16string_view name)
{
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    // Uses find rather than indexing, so deleting from a device without a key does not create one.
    // A name that is not present is ignored too.
    const auto found = TheRegistry().driverKeys.find(device);
    if (found == TheRegistry().driverKeys.end())
        return;
    auto& values = found->second->values;
    values.erase(std::remove_if(values.begin(), values.end(),
                                [&](const RegistryValue& value) { return SameName(value.name, name); }),
                 values.end());
}

void RefuseKeyOpens(NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    TheRegistry().refusal = status;
}

void AllowKeyOpens()
{
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    TheRegistry().refusal.reset();
}

}  // namespace vexsim::kernel

using namespace vexsim::kernel;

extern "C" {

NTSYSAPI NTSTATUS NTAPI IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                                ACCESS_MASK, PHANDLE DevInstRegKey)
{
    const void* caller = __builtin_return_address(0);
    detail::RequirePassiveLevel("IoOpenDeviceRegistryKey", caller);
    // Bad arguments are rejected before the injected refusal is looked at, so they give the same
    // status whether or not opens are being refused.
    if (DeviceObject == nullptr || DevInstRegKey == nullptr ||
        (DevInstKeyType != PLUGPLAY_REGKEY_DEVICE && DevInstKeyType != PLUGPLAY_REGKEY_DRIVER &&
         DevInstKeyType != PLUGPLAY_REGKEY_CURRENT_HWPROFILE))
        return STATUS_INVALID_PARAMETER;
    std::shared_ptr<RegistryKey> key;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        if (registry.refusal)
            return *registry.refusal;
        const auto found = registry.driverKeys.find(DeviceObject);
        // Only driver keys are stored. The other two accepted key types therefore end here, just
        // like a device with no key.
        if (DevInstKeyType != PLUGPLAY_REGKEY_DRIVER || found == registry.driverKeys.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // This reference keeps the key alive after the lock is released, so the handle can be
        // inserted without holding the registry lock.
        key = found->second;
    }
    *DevInstRegKey = detail::InsertHandle(key, "registry key", caller);
    return STATUS_SUCCESS;
}

NTSYSAPI NTSTATUS NTAPI ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                                        KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                        PVOID KeyValueInformation, ULONG Length,
                                        PULONG ResultLength)
{
    detail::RequirePassiveLevel("ZwQueryValueKey", __builtin_return_address(0));
    // The cast yields null for a handle to some other kind of object, so that case also returns
    // STATUS_INVALID_HANDLE.
    const auto key = std::dynamic_pointer_cast<RegistryKey>(detail::ReferenceHandle(KeyHandle));
    if (!key)
        return STATUS_INVALID_HANDLE;
    // Length counts bytes, so 8 means four characters, and no terminator is needed. A missing
    // string or buffer is looked up as the empty name.
    const std::u16string_view name =
        ValueName != nullptr && ValueName->Buffer != nullptr
            ? std::u16string_view(ValueName->Buffer, ValueName->Length / sizeof(WCHAR))
            : std::u16string_view();

    // Held until the record is written, because `value` points into the key's vector and a
    // concurrent set or delete could move it.
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    const RegistryValue* value = FindValue(*key, name);
    if (value == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    RecordWriter writer(static_cast<unsigned char*>(KeyValueInformation), Length, ResultLength);
    switch (KeyValueInformationClass) {
    case KeyValueBasicInformation:
        return writer.Basic(*value);
    case KeyValueFullInformation:
        return writer.Full(*value);
    case KeyValuePartialInformation:
        return writer.Partial(*value);
    // Reached only once the value has been found, so a missing name takes precedence over an
    // unsupported class.
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

}  // extern "C"

