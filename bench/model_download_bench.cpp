// What a dictation model's download costs: the survey (a HEAD request for
// each file), the fetch with its checks, the process's CPU time and peak
// memory, how often the main thread hears of progress, and what finding the
// model costs at the start of a dictation. It downloads into a temporary
// cache folder, from $HF_ENDPOINT (default the hub), and removes it after.
//
//   build/bench/model-download-bench [openai/whisper-base]

#include "platform/Threads.h"
#include "platform/modelhub/DictationModel.h"
#include "platform/modelhub/HubDownload.h"
#include "platform/whisper/WhisperFiles.h"

#include <glib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace halvorn;

namespace {

using Clock = std::chrono::steady_clock;

// Keeps fractions of a millisecond, which the average lookup time below depends on.
double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 2 s and 500000 µs give 2.5.
double seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

} // namespace

// Runs the same GLib loop twice, first for the survey and then for the fetch, which needs the
// survey's result; each outcome callback ends its run. The exit status is 0 only when the fetch
// delivered a folder.
int main(int argc, char** argv)
{
    const std::string model = argc > 1 ? argv[1] : "openai/whisper-base";
    // mkdtemp writes the folder's final name over the six X, so the pattern must be a mutable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "model-download-bench-XXXXXX").string();
    const std::filesystem::path cache = ::mkdtemp(pattern.data());

    platform::GlibMainQueue main;
    const modelhub::HubModelRequest request{.endpoint = modelhub::hubEndpoint(),
                                            .cache = cache,
                                            .hubName = model,
                                            .files = whisper::whisperModelFileNames(),
                                            .isComplete = whisper::holdsWhisperModel};
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::optional<modelhub::HubModelSurvey> found;
    auto start = Clock::now();
    // The outcome has to arrive while the loop runs: a quit made before g_main_loop_run is lost,
    // and the loop would then never end.
    auto work = modelhub::surveyHubModel(main, request, [&](modelhub::HubOutcome<modelhub::HubModelSurvey> outcome) {
        if (!outcome.value)
            std::fprintf(stderr, "survey failed: %s\n", outcome.failure.c_str());
        found = outcome.value;
        g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    const double surveyed = millisecondsSince(start);
    if (!found)
        return 1;

    int told = 0;
    bool fetched = false;
    start = Clock::now();
    // Posted, so that the fetch starts inside the running loop. Assigning to work also lets go of
    // the survey's handle, well after its callback has returned. The callbacks outlive this
    // lambda, but what they capture by reference are main's own locals.
    main.post([&] {
        work = modelhub::fetchHubModel(
            main, request, *found, [&](modelhub::HubProgress) { ++told; },
            [&](modelhub::HubOutcome<std::filesystem::path> outcome) {
                if (!outcome.value)
                    std::fprintf(stderr, "fetch failed: %s\n", outcome.failure.c_str());
                fetched = outcome.value.has_value();
                g_main_loop_quit(loop);
            });
    });
    g_main_loop_run(loop);
    const double fetchMs = millisecondsSince(start);

    const modelhub::DictationModel chosen{.source = modelhub::DictationModel::Source::Hub, .hubName = model};
    // One lookup is too short to time well, so many are averaged: 25 ms for 1000 of them is 25 µs
    // each.
    constexpr int lookups = 1000;
    start = Clock::now();
    for (int i = 0; i < lookups; ++i)
        (void)modelhub::presentDictationModel(chosen, cache, whisper::holdsWhisperModel);
    const double lookupUs = millisecondsSince(start) * 1000 / lookups;

    // Counts from the start of the process, so the CPU time and peak memory include the survey and
    // the lookups.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s from %s: %zu files, %.1f MB\n", model.c_str(), request.endpoint.c_str(), found->files.size(),
                static_cast<double>(found->totalBytes) / 1e6);
    // Bytes / 1e3 / ms is MB/s: 150,000,000 bytes in 3000 ms give 50.
    std::printf("survey %.0f ms; fetch %.0f ms (%.0f MB/s) %s; progress told %d times\n", surveyed, fetchMs,
                static_cast<double>(found->totalBytes) / 1e3 / fetchMs, fetched ? "checked" : "FAILED", told);
    // Linux reports ru_maxrss in KiB, hence the division by 1024.
    std::printf("CPU %.2f s user, %.2f s system; peak resident %ld MB; finding the model %.1f µs\n",
                seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss / 1024, lookupUs);
    // The handle goes before the folder the fetch wrote to, and while the queue and the loop its
    // callbacks use still exist.
    work.reset();
    // With an error code remove_all does not throw, so a failed clean-up leaves the benchmark's
    // result as it is.
    std::error_code ignored;
    std::filesystem::remove_all(cache, ignored);
    g_main_loop_unref(loop);
    return fetched ? 0 : 1;
}
