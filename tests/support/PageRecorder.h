#pragma once

#include "platform/Ui.h"

#include <string>
#include <string_view>
#include <vector>

namespace halvorn::testing {

// What the page saw, in the order it saw it: "event <json>" for every device
// event, and whatever else a test adds (the replies, say).
using PageLog = std::vector<std::string>;

// A web view that only takes device events, checking their script's form,
// and writes them into the page's log.
class PageRecorder final : public platform::WebView {
public:
    explicit PageRecorder(PageLog& page) : page_(page) {}

    void evaluate(const std::string& script) override
    {
        static constexpr std::string_view head = "window.HV_DEVICE_EVENT && window.HV_DEVICE_EVENT(";
        static constexpr std::string_view tail = ");";
        // A script of another form shows in the log, where no test expects it.
        if (!script.starts_with(head) || !script.ends_with(tail))
            page_.push_back("not an event: " + script);
        else
            page_.push_back("event " + script.substr(head.size(), script.size() - head.size() - tail.size()));
    }
    // The bridge's wait for the page to have taken its answers: a page
    // answers at once.
    void evaluate(const std::string& script, std::function<void(platform::EvaluationResult)> done) override
    {
        if (script == "void 0")
            done({.value = "undefined"});
        else
            evaluate(script);
    }
    void load(const platform::Url&) override {}
    void reload() override {}
    void stopLoading() override {}
    void terminateWebProcess() override {}
    std::optional<platform::Url> currentUrl() const override { return std::nullopt; }
    bool canGoBack() const override { return false; }
    void goBack() override {}
    double zoom() const override { return 1; }
    void setZoom(double) override {}

private:
    PageLog& page_;
};

} // namespace halvorn::testing
