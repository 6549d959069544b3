#pragma once

#include "platform/DictationModels.h"
#include "platform/Ui.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace halvorn {

// A size as the desktop writes it, in decimal units with one decimal:
// "512 bytes", "2.5 kB", "290.4 MB", "1.0 GB".
std::string byteSize(std::uint64_t bytes);

// The menu's offer of better dictation: the Whisper model that the
// configuration chooses, fetched from the model hub only with the user's
// yes. It says what the model is, how large and where it comes from and
// goes, and asks; then shows the download's progress, which the user may
// cancel (an interrupted download goes on where it stopped, the next time);
// then says how it ended. Until a download is complete and checked,
// dictation goes on with the built-in recogniser.
class BetterDictation {
public:
    BetterDictation(platform::Dialogs& dialogs, platform::DictationModels& models)
        : dialogs_(dialogs), models_(models)
    {
    }
    BetterDictation(const BetterDictation&) = delete;
    BetterDictation& operator=(const BetterDictation&) = delete;

    // The menu item. While a survey or a download is on its way, it does
    // nothing: the progress window is there.
    void offer();

private:
    void ask(const platform::ModelOffer& offer);
    void download(const platform::ModelOffer& offer);
    void ended(const std::string& model, const std::optional<std::string>& failure);
    void tellNoEngine(const std::string& model);
    void tell(std::string message, std::string text, platform::AlertStyle style);

    platform::Dialogs& dialogs_;
    platform::DictationModels& models_;
    std::unique_ptr<platform::ModelWork> work_;
    std::unique_ptr<platform::ProgressWindow> progress_;
    bool asking_ = false;
};

} // namespace halvorn
