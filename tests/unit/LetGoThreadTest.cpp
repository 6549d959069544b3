#include "platform/LetGoThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halvorn::platform {
namespace {

TEST(LetGoThread, ItsOwnerNeverWaitsForItAndItIsAskedToStop)
{
    // The thread keeps busy until the test lets it go, whatever it is asked;
    // had the handle waited for it, the thread would have ended first (after
    // its patience ran out) and the test would see it done.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        bool stopAsked = false;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    {
        LetGoThread thread([shared](std::stop_token stop) {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait_for(lock, std::chrono::seconds(30), [&] { return shared->released; });
            shared->stopAsked = stop.stop_requested();
            shared->done = true;
            shared->changed.notify_all();
        });
    }
    std::unique_lock lock(shared->mutex);
    EXPECT_FALSE(shared->done) << "the handle waited for its thread";
    shared->released = true;
    shared->changed.notify_all();
    shared->changed.wait(lock, [&] { return shared->done; });
    EXPECT_TRUE(shared->stopAsked);
}

} // namespace
} // namespace halvorn::platform
