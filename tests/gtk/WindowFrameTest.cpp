// The remembered window frames: a round trip through the file, and the file
// replaced by something that is no small regular file, which must neither
// hold the window back nor stop frames being remembered again.
#include "platform/gtk/WindowFrame.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace halvorn {
namespace {

using gtk::Frame;
using gtk::FrameStore;

// Runs `task` on a thread of its own, so one that never ends fails the test
// instead of hanging it.
template <typename Result> std::optional<Result> finished(std::function<Result()> task)
{
    auto answer = std::make_shared<std::promise<Result>>();
    auto future = answer->get_future();
    std::thread([task, answer] { answer->set_value(task()); }).detach();
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

TEST(FrameStore, RemembersEachNamedFrame)
{
    testing::TemporaryFolder folder;
    const FrameStore store(folder.path() / "halvorn" / "window-frames.ini");
    const Frame main{.width = 900, .height = 640, .x = 120, .y = 90};
    const Frame other{.width = 700, .height = 520, .maximized = true};
    store.save("HalvornMain", main);
    store.save("Other", other);
    EXPECT_EQ(store.load("HalvornMain"), main);
    EXPECT_EQ(store.load("Other"), other);
    EXPECT_EQ(store.load("Missing"), std::nullopt);
}

TEST(FrameStore, AnythingButASmallRegularFileIsNoFramesAndIsReplacedAtTheNextSave)
{
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "window-frames.ini";
    const std::pair<const char*, std::function<void()>> unreadable[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
        {"a file past 64 KiB",
         [&] { std::ofstream(file) << "[HalvornMain]\nwidth=900\nheight=640\n" << std::string(64 * 1024, '#'); }},
        {"no key-file text", [&] { std::ofstream(file) << "width=900\nheight=640\n"; }},
    };
    const FrameStore store(file);
    const Frame frame{.width = 900, .height = 640};
    for (const auto& [name, make] : unreadable) {
        std::filesystem::remove(file);
        make();
        const auto loaded = finished<std::optional<Frame>>([store] { return store.load("HalvornMain"); });
        ASSERT_TRUE(loaded) << name << ": the read did not end";
        EXPECT_EQ(*loaded, std::nullopt) << name;

        ASSERT_TRUE(finished<bool>([store, frame] { return store.save("HalvornMain", frame), true; }))
            << name << ": the save did not end";
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) << name;
        EXPECT_EQ(store.load("HalvornMain"), frame) << name;
    }
}

} // namespace
} // namespace halvorn
