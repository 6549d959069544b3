#pragma once

#include "platform/Json.h"

#include <functional>
#include <string>
#include <utility>

namespace halvorn::platform {

// The answer to one page request: a value or an error text, exactly once.
// A Reply is move-only and answering consumes it, so a request cannot be
// answered twice or with both a value and an error.
class Reply {
public:
    struct Sink {
        std::function<void(json::Value)> resolve;
        std::function<void(std::string)> reject;
    };

    explicit Reply(Sink sink) : sink_(std::move(sink)) {}
    Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, {})) {}
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() = default;

    void resolve(json::Value value) &&
    {
        auto sink = std::exchange(sink_, {});
        if (sink.resolve)
            sink.resolve(std::move(value));
    }
    void reject(std::string error) &&
    {
        auto sink = std::exchange(sink_, {});
        if (sink.reject)
            sink.reject(std::move(error));
    }

private:
    Sink sink_;
};

} // namespace halvorn::platform
