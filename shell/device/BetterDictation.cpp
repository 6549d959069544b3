/*
 * Takes the user from the menu item to a usable Whisper model: a model found missing is surveyed,
 * the user is asked, and a download runs behind a progress window until an alert tells how it
 * ended. Cancelling closes the window without an alert. The later stages start from callbacks that
 * hold a bare this, so the object must still exist whenever one of them runs. work_ and asking_
 * tell that a stage is under way, and offer() reads both to keep a second run out.
 */
#include "shell/device/BetterDictation.h"

#include <array>
#include <cstdio>

namespace halvorn {

using platform::AlertStyle;
using State = platform::DictationModelStatus::State;

namespace {

constexpr std::string_view builtInGoesOn = "Dictation goes on with the built-in recogniser.";

} // namespace

std::string byteSize(std::uint64_t bytes)
{
    // Below 1000 the count is exact and has no decimal: 0 gives "0 bytes", 1 gives "1 byte".
    if (bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    constexpr std::array<const char*, 5> units{"kB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // 999.95 kB would print as "1000.0 kB".
    while (value >= 999.95 && unit + 1 < units.size()) {
        // 999950 bytes enter as 999.95 kB and leave as 0.99995 MB, printed "1.0 MB". PB is the
        // last unit, so the index stays in range and the largest 64-bit count prints as "18446.7
        // PB".
        value /= 1000;
        ++unit;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f %s", value, units[unit]);
    return text.data();
}

void BetterDictation::offer()
{
    // work_ is held during the survey and again during the download; asking_ covers the question
    // between them, when work_ is empty.
    if (work_ || asking_)
        return;
    const auto status = models_.status();
    switch (status.state) {
    case State::BuiltInChosen:
        return tell("Better dictation is turned off",
                    "Halvorn’s configuration file (halvorn.conf) sets dictation to the built-in recogniser. To "
                    "recognise speech with a Whisper model, set Model in its [Dictation] group to the model’s name, "
                    "such as openai/whisper-base.",
                    AlertStyle::Informational);
    case State::Present:
        return tell("Better dictation is on",
                    "Dictation recognises speech with " + status.model + ", on this computer.",
                    AlertStyle::Informational);
    case State::Incomplete:
        return tell("The dictation model is incomplete",
                    status.model + " lacks some of the model’s files. " + std::string(builtInGoesOn),
                    AlertStyle::Warning);
    case State::NoEngine:
        return tellNoEngine(status.model);
    // Only a missing model goes on to the survey; the other states each end in their alert.
    case State::Missing:
        break;
    }
    work_ = models_.survey([this](std::optional<platform::ModelOffer> found, std::string failure) {
        work_.reset();
        if (!found)
            return tell("Halvorn couldn’t find out about better dictation", failure + " " + std::string(builtInGoesOn),
                        AlertStyle::Warning);
        // What the cache already holds whole is used without asking: nothing
        // is fetched.
        if (found->missingBytes == 0)
            return download(*found);
        ask(*found);
    });
}

void BetterDictation::ask(const platform::ModelOffer& offer)
{
    std::string size = byteSize(offer.totalBytes) + " download";
    // With 290400000 bytes in all and 100000000 missing, the text is "290.4 MB download (100.0 MB
    // of it still to come)". When nothing is cached yet, the bracket is left out.
    if (offer.missingBytes < offer.totalBytes)
        size += " (" + byteSize(offer.missingBytes) + " of it still to come)";
    platform::AlertSpec question{
        .message = "Download better dictation?",
        .informativeText =
            "Halvorn can recognise your speech with the Whisper model " + offer.model +
            ", far more accurately than with its built-in recogniser, and in many more languages. Recognition "
            "stays on this computer: what you dictate never leaves it.\n\nThe model is a " + size + " from " +
            offer.host + ", kept in " + offer.cacheFolder +
            ", where other programs that use the hub’s models find it too. Until it is complete, dictation goes on "
            "with the built-in recogniser.",
        .buttons = {"Download", "Not Now"},
        .style = AlertStyle::Informational,
    };
    asking_ = true;
    // The offer is captured by copy, because the parameter refers to the survey callback's own
    // value, which need not last until a button is pressed. Button 0 is "Download", the first in
    // the list above.
    dialogs_.showAlert(question, [this, offer](std::size_t button) {
        asking_ = false;
        if (button == 0)
            download(offer);
    });
}

void BetterDictation::download(const platform::ModelOffer& offer)
{
    const auto detail = [](platform::ModelProgress progress) {
        return byteSize(progress.received) + " of " + byteSize(progress.total);
    };
    // The window opens before the work starts, so the first progress report has something to
    // update. It counts from what the cache holds: 1000000 in all with 400000 missing reads "600.0
    // kB of 1.0 MB". The subtraction is unsigned, so missingBytes must not exceed totalBytes.
    progress_ = dialogs_.showProgress(
        {.message = "Downloading better dictation…",
         .detail = detail({.received = offer.totalBytes - offer.missingBytes, .total = offer.totalBytes})},
        [this] {
            // What came so far stays for the next time; nothing of it is used.
            work_.reset();
            progress_.reset();
        });
    work_ = models_.download(
        [this, detail](platform::ModelProgress progress) {
            // progress_ is empty once the user has cancelled, and a total of 0 would leave the
            // fraction undefined.
            if (progress_ && progress.total > 0)
                progress_->update(static_cast<double>(progress.received) / static_cast<double>(progress.total),
                                  detail(progress));
        },
        [this, model = offer.model](std::optional<std::string> failure) {
            work_.reset();
            progress_.reset();
            ended(model, failure);
        });
}

void BetterDictation::ended(const std::string& model, const std::optional<std::string>& failure)
{
    if (failure)
        return tell("Better dictation couldn’t be downloaded", *failure + " " + std::string(builtInGoesOn),
                    AlertStyle::Warning);
    // The model is kept: it serves dictation once the engine is installed.
    if (models_.status().state == State::NoEngine)
        return tellNoEngine(model);
    tell("Better dictation is ready", "Your next dictation is recognised with " + model + ", on this computer.",
         AlertStyle::Informational);
}

void BetterDictation::tellNoEngine(const std::string& model)
{
    tell("Better dictation can’t run on this computer",
         model + " is here, but the Whisper engine that runs it can’t be loaded: it needs the OpenBLAS library "
                 "(the package libopenblas0-pthread). " + std::string(builtInGoesOn),
         AlertStyle::Warning);
}

void BetterDictation::tell(std::string message, std::string text, AlertStyle style)
{
    // The answer is ignored and asking_ stays untouched, so an open notice doesn't block the menu
    // item.
    dialogs_.showAlert({.message = std::move(message), .informativeText = std::move(text), .style = style},
                       [](std::size_t) {});
}

} // namespace halvorn
