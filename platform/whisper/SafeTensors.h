#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvorn::whisper {

// One float tensor of a weights file, in row-major order.
struct TensorView {
    const float* data = nullptr;
    std::vector<std::int64_t> shape;

    std::int64_t elementCount() const;
};

// A safetensors file mapped into memory: an 8-byte little-endian header
// length, a JSON header naming each tensor's type, shape and byte range, then
// the data. Tensors are read in place, so weights cost no copy and the pages
// the process never touches are never read. Only 32-bit float tensors are
// served.
class SafeTensors {
public:
    static std::variant<SafeTensors, std::string> open(const std::filesystem::path& file);

    SafeTensors(SafeTensors&&) noexcept = default;
    SafeTensors& operator=(SafeTensors&&) noexcept = default;
    ~SafeTensors();

    // The tensor of this name, when the file has it as 32-bit floats.
    std::optional<TensorView> find(const std::string& name) const;

private:
    struct Entry {
        std::string type;
        std::vector<std::int64_t> shape;
        std::size_t begin = 0; // from the start of the data
        std::size_t end = 0;
    };
    SafeTensors() = default;

    struct Mapping {
        void* address = nullptr;
        std::size_t length = 0;
        ~Mapping();
    };
    std::unique_ptr<Mapping> mapping_;
    std::size_t dataStart_ = 0;
    std::map<std::string, Entry, std::less<>> entries_;
};

} // namespace halvorn::whisper
