#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace halvorn::platform {

// A thread its owner never waits for: destroying the handle asks the thread
// to stop and lets it finish on its own, so a thread in the middle of a long
// computation never holds up the main thread. Whatever the thread uses it
// must own (shared pointers, copies), since its owner may be gone before it
// ends. The threads let go are joined when the program's static objects are
// destroyed, so none is still running while the libraries it calls are torn
// down at exit.
class LetGoThread {
public:
    explicit LetGoThread(std::function<void(std::stop_token)> body)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        thread_ = std::jthread([body = std::move(body), done](std::stop_token stop) {
            body(stop);
            done->store(true);
        });
        done_ = std::move(done);
    }
    LetGoThread(const LetGoThread&) = delete;
    LetGoThread& operator=(const LetGoThread&) = delete;
    ~LetGoThread()
    {
        thread_.request_stop();
        retired().add(std::move(thread_), std::move(done_));
    }

private:
    class Retired {
    public:
        void add(std::jthread thread, std::shared_ptr<std::atomic<bool>> done)
        {
            std::list<Entry> finished;
            {
                std::lock_guard lock(mutex_);
                // Threads that have ended are joined at once, outside the lock.
                for (auto entry = entries_.begin(); entry != entries_.end();) {
                    const auto next = std::next(entry);
                    if (entry->done->load())
                        finished.splice(finished.end(), entries_, entry);
                    entry = next;
                }
                entries_.push_back({std::move(thread), std::move(done)});
            }
        }

    private:
        struct Entry {
            std::jthread thread;
            std::shared_ptr<std::atomic<bool>> done;
        };
        std::mutex mutex_;
        std::list<Entry> entries_;
    };
    static Retired& retired()
    {
        static Retired threads;
        return threads;
    }

    std::jthread thread_;
    std::shared_ptr<std::atomic<bool>> done_;
};

} // namespace halvorn::platform
