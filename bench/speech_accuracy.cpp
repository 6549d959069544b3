// Measures how well dictation hears what was said: the word error rate and
// the real-time factor of the recogniser on the corpus the build makes
// (bench/make_speech_corpus.py), for several decoder settings and Whisper
// models, and whether a dictation through the device bridge goes on across
// pauses of 0.3 to 2 s.
//
//   speech-accuracy [--corpus FOLDER] [--config NAME=ARGUMENTS]... [--whisper NAME=FOLDER[,MARGIN|,whole]]...
//                   [--sets SET,...] [--no-pauses] [--no-paced]
//
// Without --config it compares pocketsphinx's defaults, the settings without
// the second passes, and the settings dictation uses; with --whisper only the
// last of them. ARGUMENTS are pocketsphinx's own ("-lw 8 -beam 1e-60"); FOLDER
// holds a Whisper model (scripts/fetch-whisper-model.py puts one in a hub
// cache); the encoder sees the audio and MARGIN seconds after it (dictation's
// own margin when not given), or with "whole" the model's whole 30 s window.
// Texts are compared as words: lower case, no punctuation, numbers
// under a hundred spelt out. Each Whisper model is also fed at the
// microphone's pace, to measure its results' spacing, the time from the end
// of the audio to the final result and the CPU that costs. The peak memory
// is the process's, so give one Whisper model a run to see its own. Run it
// on two cores, as a modest machine has them:
// taskset -c 0,1 build/bench/speech-accuracy

#include "bench/SpeechBench.h"
#include "platform/Threads.h"
#include "platform/pocketsphinx/DesktopSpeech.h"
#include "platform/pocketsphinx/Pocketsphinx.h"
#include "platform/pocketsphinx/SpeechModels.h"
#include "platform/whisper/WhisperRecognizer.h"
#include "shell/device/DeviceBridge.h"
#include "tests/support/FakePlatform.h"

#include <glib.h>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace halvorn;
namespace fs = std::filesystem;
using bench::Clock;

// In frames, not bytes. readWav cuts recordings to this size and the microphone's silence has it
// too, so at 16 kHz each full buffer stands for 1024 / 16000 s = 64 ms.
constexpr std::size_t framesPerBuffer = 1024;

using bench::processCpuSeconds;
using bench::runUntil;
using bench::secondsSince;

// Empty fields between separators are kept, but std::getline yields nothing after a trailing
// separator: "a,,b" gives three parts, "a,b," two and an empty text none. A corpus row whose last
// column is empty therefore comes out one field short.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

// The words of a text; "|" parts sentences and is no word.
std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;)
        if (word != "|")
            words.push_back(word);
    return words;
}

// A number under a hundred in words ("12" -> "twelve", "42" -> "forty two").
std::string spelt(int number)
{
    static const char* const units[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight",
                                        "nine", "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen",
                                        "sixteen", "seventeen", "eighteen", "nineteen"};
    static const char* const tens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty",
                                       "ninety"};
    if (number < 20)
        return units[number];
    return std::string(tens[number / 10]) + (number % 10 ? std::string(" ") + units[number % 10] : "");
}

// The words of a text as the corpus writes what was said: lower case, no
// punctuation ("|" kept), English titles and numbers under a hundred spelt
// out, so that "Mr. Dashwood" and "12" count as said.
std::string normalized(const std::string& text)
{
    char* lower = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
    std::string out;
    for (const char* c = lower; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        out.push_back(std::isalnum(byte) || byte >= 0x80 || byte == '\'' || byte == '|' ? *c : ' ');
    }
    g_free(lower);
    std::string result;
    for (auto word : wordsOf(out)) {
        if (word == "mr")
            word = "mister";
        else if (word == "mrs")
            word = "missus";
        else if (std::ranges::all_of(word, [](unsigned char c) { return std::isdigit(c); }) && word.size() <= 2)
            word = spelt(std::stoi(word));
        result += (result.empty() ? "" : " ") + word;
    }
    return result;
}

// Substitutions, insertions and deletions that turn `said` into `heard`.
std::size_t wordErrors(const std::vector<std::string>& said, const std::vector<std::string>& heard)
{
    // Edit distance over words, with one row in place of the full table. After round i, row[j]
    // holds the fewest edits from the first i words said to the first j words heard. Said "the
    // cat", heard "the hat sat": the row goes from 0 1 2 3 to 1 0 1 2 to 2 1 1 2, so the result is
    // 2, one substitution and one insertion.
    std::vector<std::size_t> row(heard.size() + 1);
    for (std::size_t j = 0; j <= heard.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= said.size(); ++i) {
        // Keeps the value up and to the left, which the row is about to lose. It has to be saved
        // before row[0] is overwritten, and again before each row[j] is.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            const std::size_t substituted = diagonal + (said[i - 1] == heard[j - 1] ? 0 : 1);
            diagonal = row[j];
            // On the right-hand side row[j] is still the previous round's value, a word said but
            // not heard, while row[j - 1] is already this round's, a word heard but not said.
            row[j] = std::min({substituted, row[j] + 1, row[j - 1] + 1});
        }
    }
    return row[heard.size()];
}

// One row of the corpus with its audio. Speed and pause stay text because they only label the rows
// of the tables. The samples are loaded up front, so reading files is no part of a measured time.
struct Recording {
    fs::path file;
    std::string set, voice, speed, pauseMs, said;
    std::vector<platform::AudioBuffer> buffers;
    double seconds = 0;
};

// The samples of a 16 kHz mono 16-bit WAV file, in the tap's buffers.
std::vector<platform::AudioBuffer> readWav(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    const auto read32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    const auto read16 = [&](std::size_t at) {
        std::uint16_t value = 0;
        std::memcpy(&value, bytes.data() + at, 2);
        return value;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error(file.string() + " is not a WAV file");
    bool formatOk = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const auto size = read32(at + 4);
        const auto body = at + 8;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && body + 16 <= bytes.size())
            formatOk = read16(body) == 1 && read16(body + 2) == 1 && read32(body + 4) == pocketsphinx::decodingSampleRate &&
                       read16(body + 14) == 16;
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            if (!formatOk)
                throw std::runtime_error(file.string() + " is not 16 kHz mono 16-bit PCM");
            const auto end = std::min<std::size_t>(body + size, bytes.size());
            std::vector<platform::AudioBuffer> buffers;
            for (std::size_t from = body; from + 1 < end; from += framesPerBuffer * 2) {
                const auto count = std::min<std::size_t>(framesPerBuffer, (end - from) / 2);
                platform::AudioBuffer buffer{std::vector<std::int16_t>(count), pocketsphinx::decodingSampleRate};
                std::memcpy(buffer.samples.data(), bytes.data() + from, count * 2);
                buffers.push_back(std::move(buffer));
            }
            return buffers;
        }
        at = body + size + (size & 1);
    }
    throw std::runtime_error(file.string() + " holds no audio");
}

std::vector<Recording> readCorpus(const fs::path& folder, const std::vector<std::string>& sets)
{
    std::ifstream listing(folder / "corpus.tsv");
    if (!listing)
        throw std::runtime_error("no corpus in " + folder.string() + "; build the speech-corpus target");
    std::vector<Recording> corpus;
    for (std::string line; std::getline(listing, line);) {
        const auto fields = split(line, '\t');
        if (fields.size() != 6)
            continue;
        const auto set = fields[1];
        const bool wanted = std::ranges::any_of(sets, [&](const std::string& prefix) { return set.starts_with(prefix); });
        if (!wanted)
            continue;
        Recording recording{folder / fields[0], set, fields[2], fields[3], fields[4], fields[5], {}, 0};
        recording.buffers = readWav(recording.file);
        std::size_t frames = 0;
        for (const auto& buffer : recording.buffers)
            frames += buffer.samples.size();
        recording.seconds = double(frames) / pocketsphinx::decodingSampleRate;
        corpus.push_back(std::move(recording));
    }
    return corpus;
}

struct Configuration {
    std::string name;
    pocketsphinx::DecoderSettings settings;
    std::optional<fs::path> whisper; // a Whisper model's folder, else pocketsphinx
    whisper::WhisperSettings whisperSettings = {};
};

// The language of a set: the German dictations, or English.
std::string localeOf(const Recording& recording)
{
    return recording.set == "german" ? "de-DE" : "en-US";
}

// The outcome of one recognition. The CPU time is the whole process's and can exceed the wall time
// when several threads work at once.
struct Heard {
    std::string text;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

// Recognises a recording given all at once, as dictation's recogniser does:
// across its pauses, to the final result at the end of the audio.
Heard recognise(platform::SpeechRecognizer& recognizer, const Recording& recording)
{
    auto request = std::make_shared<platform::SpeechRequest>();
    // The handler below ignores partial results. They are asked for all the same, so whatever they
    // cost is in the times.
    request->setShouldReportPartialResults(true);
    std::optional<std::string> finalText;
    const double cpuBefore = processCpuSeconds();
    const auto start = Clock::now();
    auto task = recognizer.recognitionTask(request, [&](auto result, auto error) {
        // A failed recognition counts as hearing nothing: each word said becomes a deletion, and
        // the run goes on with the next recording.
        if (error)
            finalText = "";
        else if (result->isFinal)
            finalText = result->text;
    });
    for (const auto& buffer : recording.buffers)
        request->append(buffer);
    // Comes after the last buffer, since it is what marks the end of the audio. The loop below
    // then waits for the handler to set finalText, which the handler holds by reference, so this
    // function can't return earlier.
    task->finish();
    runUntil([&] { return finalText.has_value(); });
    return {*finalText, secondsSince(start), processCpuSeconds() - cpuBefore};
}

// Sums over a group of recordings. The rate is taken from the sums, so long recordings weigh more:
// 1 error in 2 words and 1 in 8 make 2 / 10 = 0.2, not the mean of 0.5 and 0.125.
struct Tally {
    std::size_t words = 0, errors = 0;
    double audioSeconds = 0, wallSeconds = 0, cpuSeconds = 0;
    void add(std::size_t said, std::size_t wrong, double audio, const Heard& heard)
    {
        words += said;
        errors += wrong;
        audioSeconds += audio;
        wallSeconds += heard.wallSeconds;
        cpuSeconds += heard.cpuSeconds;
    }
    // Can exceed 1, because insertions count as errors: five words heard where two were said are
    // at least three errors, a rate of 1.5 or more. A group without words gives 0 instead of a
    // division by zero.
    double wer() const { return words ? double(errors) / double(words) : 0; }
};

// The rows of the table: each recording counts in its own group and in the total of its kind.
std::vector<std::string> groupsOf(const Recording& recording)
{
    if (recording.set.starts_with("human"))
        return {recording.set, "human speech, all"};
    if (recording.set == "german")
        return {"German, voice de (synthetic)"};
    return {"voice " + recording.voice + " at " + recording.speed + " wpm", "pauses of " + recording.pauseMs + " ms",
            "synthetic speech, all"};
}

// A microphone that speaks a recording at its own pace, then is silent.
class PacedMicrophone final : public platform::AudioEngine {
public:
    PacedMicrophone(platform::MainQueue& main, const std::vector<platform::AudioBuffer>& speech)
        : main_(main), speech_(speech)
    {
    }
    ~PacedMicrophone() override { stop(); }
    double inputSampleRate() override { return pocketsphinx::decodingSampleRate; }
    void installTap(std::size_t, Tap tap, InputEnded) override { tap_ = std::move(tap); }
    void removeTap() override
    {
        stop();
        tap_ = nullptr;
    }
    void prepare() override {}
    void start(Started started) override
    {
        speaking_ = std::jthread([this](std::stop_token stop) {
            const platform::AudioBuffer silence{std::vector<std::int16_t>(framesPerBuffer), pocketsphinx::decodingSampleRate};
            auto next = Clock::now();
            for (std::size_t i = 0; !stop.stop_requested(); ++i) {
                const auto& buffer = i < speech_.size() ? speech_[i] : silence;
                tap_(buffer);
                next += std::chrono::microseconds(buffer.samples.size() * 1'000'000 / pocketsphinx::decodingSampleRate);
                std::this_thread::sleep_until(next);
            }
        });
        running_ = true;
        // It has nothing to open: the start is answered at once, on the main queue.
        main_.post([started = std::move(started)] { started(std::nullopt); });
    }
    bool isRunning() const override { return running_; }
    void stop() override
    {
        speaking_ = {};
        running_ = false;
    }

private:
    platform::MainQueue& main_;
    const std::vector<platform::AudioBuffer>& speech_;
    Tap tap_;
    std::jthread speaking_;
    bool running_ = false;
};

// One dictation of a recording through the device bridge, spoken at its own
// pace, to the session's end; the last text the page was sent.
std::string dictate(const Recording& recording)
{
    platform::GlibMainQueue main;
    pocketsphinx::DesktopSpeech speech(main, pocketsphinx::systemSpeechModels(), "en_US.UTF-8");
    testing::AbsentGeocoder geocoder;
    testing::FixedTimeZone timeZones;
    auto bridge = std::make_shared<DeviceBridge>(DeviceServices{main, speech,
                                                                std::make_unique<PacedMicrophone>(main, recording.buffers),
                                                                std::make_unique<testing::AbsentLocation>(), geocoder,
                                                                timeZones});
    const auto events = bench::dictateUntilTheEnd(bridge);
    std::string lastText;
    for (const auto& entry : events) {
        const auto event = platform::json::parse(entry.substr(std::string_view("event ").size()));
        const auto& fields = *event->as<platform::json::Object>();
        if (fields.at("type") == platform::json::Value("speech"))
            lastText = *fields.at("text").as<std::string>();
    }
    return lastText;
}

// A recognition fed at the microphone's pace, the audio ended after its last
// buffer, as a session ends after the silence that follows speech.
struct Streamed {
    std::string text;
    std::vector<double> waits; // between the start, the results while the audio came, and its end
    double finalLatency = 0;   // from the end of the audio to the final result
    double cpuSeconds = 0;
    double audioSeconds = 0;
};

Streamed stream(platform::SpeechRecognizer& recognizer, const std::vector<platform::AudioBuffer>& audio)
{
    Streamed streamed;
    auto request = std::make_shared<platform::SpeechRequest>();
    request->setShouldReportPartialResults(true);
    std::optional<std::string> finalText;
    std::vector<Clock::time_point> resultTimes;
    std::atomic<bool> audioEnded = false;
    Clock::time_point endedAt;
    auto task = recognizer.recognitionTask(request, [&](auto result, auto error) {
        if (!audioEnded)
            resultTimes.push_back(Clock::now());
        if (error || result->isFinal)
            finalText = result ? result->text : "";
    });
    const double cpuBefore = processCpuSeconds();
    const auto start = Clock::now();
    std::jthread speaking([&] {
        auto next = Clock::now();
        for (const auto& buffer : audio) {
            request->append(buffer);
            next += std::chrono::microseconds(buffer.samples.size() * 1'000'000 / pocketsphinx::decodingSampleRate);
            std::this_thread::sleep_until(next);
        }
        endedAt = Clock::now();
        audioEnded = true;
        request->endAudio();
    });
    runUntil([&] { return finalText.has_value(); });
    speaking.join();
    const auto finished = Clock::now();
    auto previous = start;
    for (const auto time : resultTimes) {
        streamed.waits.push_back(std::chrono::duration<double>(time - previous).count());
        previous = time;
    }
    streamed.text = *finalText;
    streamed.finalLatency = std::chrono::duration<double>(finished - endedAt).count();
    streamed.cpuSeconds = processCpuSeconds() - cpuBefore;
    for (const auto& buffer : audio)
        streamed.audioSeconds += double(buffer.samples.size()) / pocketsphinx::decodingSampleRate;
    return streamed;
}

double peakMemoryMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

int cpusAllowed()
{
    // Reads the affinity mask and not the number of processors in the machine, so under taskset -c
    // 0,1 it gives 2. A failed call gives 0.
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    fs::path corpusFolder = HALVORN_SPEECH_CORPUS;
    std::vector<Configuration> configurations;
    std::vector<Configuration> whisperModels;
    std::vector<std::string> sets{"dictation", "human", "german"};
    bool pauses = true;
    bool paced = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--corpus" && i + 1 < argc) {
            corpusFolder = argv[++i];
        } else if (argument == "--config" && i + 1 < argc) {
            const std::string value = argv[++i];
            const auto equals = value.find('=');
            configurations.push_back({value.substr(0, equals),
                                      equals == std::string::npos ? pocketsphinx::DecoderSettings{} : wordsOf(value.substr(equals + 1))});
        } else if (argument == "--whisper" && i + 1 < argc) {
            const std::string value = argv[++i];
            const auto equals = value.find('=');
            if (equals == std::string::npos) {
                std::fprintf(stderr, "--whisper takes NAME=FOLDER\n");
                return 2;
            }
            // FOLDER,MARGIN: the encoder sees MARGIN seconds after the audio;
            // FOLDER,whole: the model's whole window.
            auto folder = value.substr(equals + 1);
            whisper::WhisperSettings settings;
            if (const auto comma = folder.find(','); comma != std::string::npos) {
                const auto margin = folder.substr(comma + 1);
                settings.encoderMargin = margin == "whole" ? std::nullopt : std::optional(std::stod(margin));
                folder.resize(comma);
            }
            whisperModels.push_back({value.substr(0, equals), {}, fs::path(folder), settings});
        } else if (argument == "--sets" && i + 1 < argc) {
            sets = split(argv[++i], ',');
        } else if (argument == "--no-pauses") {
            pauses = false;
        } else if (argument == "--no-paced") {
            paced = false;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--corpus FOLDER] [--config NAME=ARGUMENTS]... [--whisper NAME=FOLDER]... "
                         "[--sets SET,...] [--no-pauses] [--no-paced]\n",
                         argv[0]);
            return 2;
        }
    }
    if (configurations.empty() && whisperModels.empty())
        configurations = {
            {"pocketsphinx defaults", {}},
            {"without second passes", {"-fwdflat", "no", "-bestpath", "no"}},
        };
    if (configurations.empty() || whisperModels.empty())
        configurations.push_back({"dictation", pocketsphinx::dictationSettings()});
    configurations.insert(configurations.end(), whisperModels.begin(), whisperModels.end());
    const auto models = pocketsphinx::findSpeechModels(pocketsphinx::systemSpeechModels());
    const auto english = pocketsphinx::modelForLocale(models, "en-US");
    if (!english) {
        std::fprintf(stderr, "no English pocketsphinx model in %s\n", pocketsphinx::systemSpeechModels().c_str());
        return 1;
    }

    try {
        const auto corpus = readCorpus(corpusFolder, sets);
        std::printf("Speech accuracy on %zu recordings, on %d CPUs\n\n", corpus.size(), cpusAllowed());
        // Each recording goes to every configuration in turn, so that what
        // else the machine does weighs on them alike.
        platform::GlibMainQueue main;
        // By configuration, a recogniser for each language; none where the
        // configuration has none for it (pocketsphinx and German).
        std::vector<std::map<std::string, std::unique_ptr<platform::SpeechRecognizer>>> recognizers;
        std::vector<std::unique_ptr<whisper::WhisperRecognizers>> whisperEngines;
        for (const auto& configuration : configurations) {
            auto& byLocale = recognizers.emplace_back();
            if (configuration.whisper)
                whisperEngines.push_back(std::make_unique<whisper::WhisperRecognizers>(main, *configuration.whisper,
                                                                                       configuration.whisperSettings));
            for (const auto* locale : {"en-US", "de-DE"}) {
                std::unique_ptr<platform::SpeechRecognizer> recognizer;
                if (configuration.whisper)
                    recognizer = whisperEngines.back()->recognizer(locale);
                else if (std::string_view(locale) == "en-US")
                    recognizer = std::make_unique<pocketsphinx::PocketsphinxRecognizer>(
                        main, pocketsphinx::makePocketsphinxModel(*english, configuration.settings));
                if (recognizer)
                    byLocale.emplace(locale, std::move(recognizer));
            }
            recognise(*byLocale.at("en-US"), corpus.front()); // loads the model
        }
        // By configuration, then by group.
        std::vector<std::map<std::string, Tally>> tallies(configurations.size());
        for (const auto& recording : corpus) {
            const auto said = wordsOf(normalized(recording.said));
            for (std::size_t i = 0; i < configurations.size(); ++i) {
                const auto recognizer = recognizers[i].find(localeOf(recording));
                if (recognizer == recognizers[i].end())
                    continue;
                const auto heard = recognise(*recognizer->second, recording);
                const auto errors = wordErrors(said, wordsOf(normalized(heard.text)));
                for (const auto& group : groupsOf(recording))
                    tallies[i][group].add(said.size(), errors, recording.seconds, heard);
                std::fprintf(stderr, "[%s] %s: %zu/%zu \"%s\"\n", configurations[i].name.c_str(),
                             recording.file.filename().c_str(), errors, said.size(), heard.text.c_str());
            }
        }
        // Every group any configuration heard.
        std::map<std::string, Tally> groups;
        for (const auto& tally : tallies)
            for (const auto& [group, counts] : tally)
                if (!groups.contains(group) || groups[group].words < counts.words)
                    groups[group] = counts;

        std::printf("| recordings |");
        for (const auto& configuration : configurations)
            std::printf(" %s WER |", configuration.name.c_str());
        std::printf("\n|---|");
        for (std::size_t i = 0; i < configurations.size(); ++i)
            std::printf("---|");
        std::printf("\n");
        for (const auto& [group, first] : groups) {
            std::printf("| %s (%zu words, %.0f s) |", group.c_str(), first.words, first.audioSeconds);
            for (auto& tally : tallies)
                if (tally.contains(group))
                    std::printf(" %.3f |", tally[group].wer());
                else
                    std::printf(" - |");
            std::printf("\n");
        }
        for (const auto* kind : {"synthetic speech, all", "human speech, all"}) {
            if (!groups.contains(kind))
                continue;
            for (const auto* measure : {"wall", "CPU"}) {
                std::printf("| real-time factor, %s, %s |", measure, kind);
                for (auto& tally : tallies) {
                    const auto& total = tally[kind];
                    std::printf(" %.3f |", (std::strcmp(measure, "wall") == 0 ? total.wallSeconds : total.cpuSeconds) /
                                              total.audioSeconds);
                }
                std::printf("\n");
            }
        }
        for (std::size_t i = 0; i < configurations.size(); ++i) {
            std::printf("\n%s:", configurations[i].name.c_str());
            if (configurations[i].whisper)
                std::printf(" Whisper, %s", configurations[i].whisper->c_str());
            if (configurations[i].whisper) {
                if (const auto margin = configurations[i].whisperSettings.encoderMargin)
                    std::printf(", the encoder fitted to the audio and %.1f s after it", *margin);
                else
                    std::printf(", the encoder's whole 30 s window");
            }
            for (const auto& setting : configurations[i].settings)
                std::printf(" %s", setting.c_str());
        }
        std::printf("\n");

        // Each Whisper model at the microphone's pace: the dictations of one
        // voice one by one, then all of them and the same at the slower
        // speed as one dictation of two minutes.
        std::vector<const Recording*> pacedRecordings, slower;
        for (const auto& recording : corpus)
            if (recording.set == "dictation" && recording.voice == "en-us+klatt")
                (recording.speed == "175" ? pacedRecordings : slower).push_back(&recording);
        for (std::size_t i = 0; i < configurations.size(); ++i) {
            if (!configurations[i].whisper || pacedRecordings.empty() || !paced)
                continue;
            auto& recognizer = *recognizers[i].at("en-US");
            std::printf("\n%s at the microphone's pace\n\n", configurations[i].name.c_str());
            std::printf("| dictation | seconds | WER | results | longest wait for a result | end of audio to final | "
                        "CPU / audio |\n|---|---|---|---|---|---|---|\n");
            const auto row = [&](const std::string& name, const std::vector<platform::AudioBuffer>& audio,
                                 const std::string& said) {
                const auto streamed = stream(recognizer, audio);
                const auto reference = wordsOf(normalized(said));
                const auto errors = wordErrors(reference, wordsOf(normalized(streamed.text)));
                std::printf("| %s | %.1f | %.3f | %zu | %.2f s | %.2f s | %.3f |\n", name.c_str(), streamed.audioSeconds,
                            double(errors) / double(reference.size()), streamed.waits.size(),
                            streamed.waits.empty() ? 0.0 : *std::ranges::max_element(streamed.waits),
                            streamed.finalLatency, streamed.cpuSeconds / streamed.audioSeconds);
                std::fprintf(stderr, "[%s paced] %s: \"%s\"\n", configurations[i].name.c_str(), name.c_str(),
                             streamed.text.c_str());
            };
            std::vector<platform::AudioBuffer> long_;
            std::string saidInAll;
            for (const auto* recording : pacedRecordings) {
                row(recording->file.filename().string(), recording->buffers, recording->said);
                long_.insert(long_.end(), recording->buffers.begin(), recording->buffers.end());
                saidInAll += (saidInAll.empty() ? "" : " ") + recording->said;
            }
            for (const auto* recording : slower) {
                long_.insert(long_.end(), recording->buffers.begin(), recording->buffers.end());
                saidInAll += (saidInAll.empty() ? "" : " ") + recording->said;
            }
            row("all of them and the same at 140 wpm, one after another", long_, saidInAll);
        }
        std::printf("\nPeak memory of the process: %.0f MB\n", peakMemoryMegabytes());

        if (pauses) {
            std::printf("\nDictation through the device bridge at the microphone's pace, two phrases and a pause\n\n");
            std::printf("| pause | words heard of the second phrase | the page's last text |\n|---|---|---|\n");
            const auto pauseRecordings = readCorpus(corpusFolder, {"pause"});
            for (const auto& recording : pauseRecordings) {
                const auto text = dictate(recording);
                const auto heard = wordsOf(text);
                const auto second = wordsOf(recording.said.substr(recording.said.rfind('|') + 1));
                const auto found = std::ranges::count_if(
                    second, [&](const std::string& word) { return std::ranges::find(heard, word) != heard.end(); });
                std::printf("| %s ms | %td of %zu | \"%s\" |\n", recording.pauseMs.c_str(), found, second.size(),
                            text.c_str());
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
