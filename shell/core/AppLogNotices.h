#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace halvorn {

// What app.log says at most once a launch: a fault that would show with
// every request, or every second, is told when it is first met. Main thread
// only.
class AppLogNotices {
public:
    explicit AppLogNotices(std::filesystem::path supportDir) : supportDir_(std::move(supportDir)) {}
    AppLogNotices(const AppLogNotices&) = delete;
    AppLogNotices& operator=(const AppLogNotices&) = delete;

    // Appends the message to app.log unless it was told before.
    void tellOnce(std::string_view message);

private:
    const std::filesystem::path supportDir_;
    std::set<std::string, std::less<>> told_;
};

} // namespace halvorn
