/*
 * Maps a weights file and checks its header before any tensor is served. open validates the sizes,
 * parses the JSON and records an entry per tensor, answering an error text at the first thing
 * wrong. find then looks up an entry and points a view straight into the mapping. Views own
 * nothing, so they are valid only while the mapping lives, which moves along with the SafeTensors
 * object.
 */
#include "platform/whisper/SafeTensors.h"

#include "platform/Json.h"

#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvorn::whisper {

namespace json = platform::json;

// An empty shape counts 1, as a scalar does; a zero dimension makes the count 0.
std::int64_t TensorView::elementCount() const
{
    std::int64_t count = 1;
    for (const auto dimension : shape)
        count *= dimension;
    return count;
}

SafeTensors::Mapping::~Mapping()
{
    if (address)
        ::munmap(address, length);
}

SafeTensors::~SafeTensors() = default;

std::variant<SafeTensors, std::string> SafeTensors::open(const std::filesystem::path& file)
{
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; the check for a regular
    // file then turns the pipe away.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return "the weights cannot be opened";
    struct stat status {};
    const bool isRegular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    const auto length = static_cast<std::size_t>(status.st_size);
    // The first eight bytes hold the header's length; with fewer, length - 8 below would wrap
    // around.
    if (!isRegular || length < 8) {
        ::close(descriptor);
        return "the weights are not a safetensors file";
    }
    auto mapping = std::make_unique<Mapping>();
    mapping->address = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, descriptor, 0);
    ::close(descriptor);
    if (mapping->address == MAP_FAILED) {
        // MAP_FAILED is not null, so without this the destructor would try to unmap an address
        // that was never mapped.
        mapping->address = nullptr;
        return "the weights cannot be mapped";
    }
    mapping->length = length;

    const auto* bytes = static_cast<const unsigned char*>(mapping->address);
    // The highest byte comes last in the file and is shifted in first: 0x10, 0x02 and six zeros
    // give 528.
    std::uint64_t headerLength = 0;
    for (int i = 7; i >= 0; --i)
        headerLength = headerLength << 8 | bytes[i];
    // Compared this way round because headerLength + 8 could wrap for a huge value.
    if (headerLength > length - 8)
        return "the weights' header is cut short";
    const auto header = json::parse({reinterpret_cast<const char*>(bytes + 8), headerLength});
    const auto* tensors = header ? header->as<json::Object>() : nullptr;
    if (!tensors)
        return "the weights' header is not a JSON object";

    SafeTensors result;
    result.dataStart_ = 8 + headerLength;
    const std::size_t dataLength = length - result.dataStart_;
    for (const auto& [name, description] : *tensors) {
        if (name == "__metadata__")
            continue;
        const auto* fields = description.as<json::Object>();
        const auto field = [&](std::string_view key) -> const json::Value* {
            if (!fields)
                return nullptr;
            const auto found = fields->find(key);
            return found == fields->end() ? nullptr : &found->second;
        };
        const auto* type = field("dtype") ? field("dtype")->as<std::string>() : nullptr;
        const auto* shape = field("shape") ? field("shape")->as<json::Array>() : nullptr;
        const auto* offsets = field("data_offsets") ? field("data_offsets")->as<json::Array>() : nullptr;
        if (!type || !shape || !offsets || offsets->size() != 2)
            return "the weights' header describes " + name + " badly";
        Entry entry{.type = *type};
        // No element takes less than a byte: a shape of more elements than the
        // data has bytes is no tensor of this file, and counting it would
        // overflow a TensorView's count.
        std::uint64_t elements = 1;
        bool uncountable = false;
        for (const auto& dimension : *shape) {
            const auto* size = dimension.as<double>();
            if (!size || *size < 0 || *size > std::numeric_limits<std::int32_t>::max())
                return "the weights' header gives " + name + " a bad shape";
            entry.shape.push_back(static_cast<std::int64_t>(*size));
            // The flag stays set once a product overflows, so a later dimension of zero cannot
            // hide it.
            uncountable |= __builtin_mul_overflow(elements, static_cast<std::uint64_t>(*size), &elements);
        }
        if (uncountable || elements > dataLength)
            return "the weights' header gives " + name + " a bad shape";
        const auto* begin = (*offsets)[0].as<double>();
        const auto* end = (*offsets)[1].as<double>();
        // The offsets are checked while still doubles, since converting a negative or too large
        // double to an integer type is undefined.
        if (!begin || !end || *begin < 0 || *end < *begin || *end > static_cast<double>(dataLength))
            return "the weights' header places " + name + " outside the file";
        entry.begin = static_cast<std::size_t>(*begin);
        entry.end = static_cast<std::size_t>(*end);
        result.entries_.emplace(name, std::move(entry));
    }
    // Handed over only now: a return above destroys the local mapping and so unmaps the file.
    result.mapping_ = std::move(mapping);
    return result;
}

std::optional<TensorView> SafeTensors::find(const std::string& name) const
{
    const auto found = entries_.find(name);
    if (found == entries_.end() || found->second.type != "F32")
        return std::nullopt;
    const auto& entry = found->second;
    // Shape [2, 3], for example, needs a range of exactly 24 bytes.
    TensorView view{.shape = entry.shape};
    // The byte range must hold exactly the shape's floats, aligned for them.
    if (static_cast<std::size_t>(view.elementCount()) * sizeof(float) != entry.end - entry.begin)
        return std::nullopt;
    // The mapping starts on a page boundary, so alignment rests on dataStart_ + begin: with a
    // 528-byte header the data starts at 536, a multiple of 4, while a 530-byte header would put a
    // tensor at offset 0 on 538 and have it refused.
    const auto* start = static_cast<const unsigned char*>(mapping_->address) + dataStart_ + entry.begin;
    if (reinterpret_cast<std::uintptr_t>(start) % alignof(float) != 0)
        return std::nullopt;
    view.data = reinterpret_cast<const float*>(start);
    return view;
}

} // namespace halvorn::whisper
