#pragma once

#include "platform/timezones/TimeZones.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace halvorn::soup {

// The geocoder's own thread, where the service's answers are read, the places'
// time zones found and the completions called: none of that is work for the
// main thread. Tasks run one after another in the order they were submitted.
// The thread starts with the first task; it makes the time-zone data at the
// first lookup and ends it, as JavaScriptCore requires, on the thread itself.
// Destroying the thread drops the tasks not yet begun and waits for the one
// running.
class PlaceThread {
public:
    using Task = std::function<void(timezones::PlaceTimeZones&)>;

    explicit PlaceThread(timezones::TimeZoneSources zones) : zones_(std::move(zones)) {}
    PlaceThread(const PlaceThread&) = delete;
    PlaceThread& operator=(const PlaceThread&) = delete;

    // Main thread only.
    void submit(Task task);

private:
    void run(std::stop_token stop);

    const timezones::TimeZoneSources zones_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Task> tasks_;
    // Last, so that it is stopped and joined before anything it uses goes.
    std::jthread thread_;
};

} // namespace halvorn::soup
