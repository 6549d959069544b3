/*
 * Saves the downloads of one web view under a temporary name and gives them their chosen name once
 * complete. A started download gets a Transfer, kept alive by transfers_. It passes WebKit's
 * question to the delegate, whose answer sets the destination or cancels; the finished signal then
 * renames the file and takes the Transfer out of the list.
 */
#include "platform/webkit/Downloads.h"

#include "platform/Random.h"
#include "platform/glib/GlibHandles.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace halvorn::webkit {

using platform::GRef;
using platform::SignalConnection;

namespace {

// A name beside `destination` that no file has: short, so that a long chosen
// name cannot make it too long, and hidden while it fills.
std::optional<std::string> temporarySibling(const std::string& destination)
{
    // The same folder keeps the later rename within one file system, where it moves no data.
    const auto folder = std::filesystem::path(destination).parent_path();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto random = platform::randomHex(6);
        if (!random)
            return std::nullopt;
        const auto candidate = (folder / (".halvorn-" + *random + ".download")).string();
        // Only ENOENT proves the name free; any other error, such as a folder that may not be
        // searched, uses up an attempt.
        if (::access(candidate.c_str(), F_OK) != 0 && errno == ENOENT)
            return candidate;
    }
    return std::nullopt;
}

} // namespace

// One download, from WebKit's question where to put it to its end. WebKit
// holds the transfer back until it has a destination or is cancelled.
class Downloads::Transfer final : public std::enable_shared_from_this<Transfer> {
public:
    Transfer(Downloads& owner, WebKitDownload* download) : owner_(owner), download_(GRef<WebKitDownload>::retain(download))
    {
        connect("decide-destination", G_CALLBACK(+[](WebKitDownload*, char* suggested, gpointer self) -> gboolean {
                    static_cast<Transfer*>(self)->decide(suggested ? suggested : "");
                    // TRUE tells WebKit the question is taken, so the destination may be set after
                    // this handler returns.
                    return TRUE;
                }));
        connect("failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer self) {
                    // WebKit removes what it wrote itself.
                    static_cast<Transfer*>(self)->failed_ = true;
                }));
        // Comes after a failure as well.
        connect("finished", G_CALLBACK(+[](WebKitDownload*, gpointer self) { static_cast<Transfer*>(self)->finish(); }));
    }

private:
    void connect(const char* signal, GCallback callback) { signals_.emplace_back(download_.get(), signal, callback, this); }

    void decide(const std::string& suggested)
    {
        // The delegate may answer before its call returns, and that answer may end the transfer
        // and drop the last other reference; keep holds the object until decide is done.
        const auto keep = shared_from_this();
        const char* page = webkit_web_view_get_uri(owner_.view_);
        owner_.delegate_.decideDownloadDestination(page ? platform::Url::parse(page) : std::nullopt, suggested,
                                                   [weak = weak_from_this()](std::optional<std::string> path) {
                                                       if (const auto self = weak.lock())
                                                           self->setDestination(std::move(path));
                                                   });
    }

    void setDestination(std::optional<std::string> path)
    {
        const auto temporary = path ? temporarySibling(*path) : std::nullopt;
        if (!temporary) {
            // No path chosen or no temporary name found: WebKit reports the cancellation through
            // failed, and finish then drops the transfer.
            webkit_download_cancel(download_.get());
            return;
        }
        destination_ = std::move(*path);
        temporary_ = *temporary;
        // Should a file take the temporary name after the check, the download fails instead of
        // overwriting it.
        webkit_download_set_allow_overwrite(download_.get(), FALSE);
        webkit_download_set_destination(download_.get(), temporary_.c_str());
    }

    void finish()
    {
        // Outlives the erase below, which may drop the last other reference to this object.
        const auto keep = shared_from_this();
        // An empty temporary_ means that no destination was ever set, so there is nothing to
        // rename.
        if (!failed_ && !temporary_.empty()) {
            std::error_code error;
            std::filesystem::rename(temporary_, destination_, error);
            if (error)
                std::filesystem::remove(temporary_, error);
        }
        std::erase(owner_.transfers_, keep);
    }

    Downloads& owner_;
    GRef<WebKitDownload> download_;
    std::string destination_;
    std::string temporary_;
    bool failed_ = false;
    std::vector<SignalConnection> signals_;
};

Downloads::Downloads(WebKitWebView* view, platform::WebViewDelegate& delegate)
    : view_(view), delegate_(delegate),
      started_(webkit_web_view_get_network_session(view), "download-started",
               G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
                   // The Transfer is made while the download is only starting, so its handlers are
                   // connected before WebKit asks for a destination.
                   auto* self = static_cast<Downloads*>(data);
                   // The network session is shared; only this view's downloads are its own.
                   if (webkit_download_get_web_view(download) == self->view_)
                       self->transfers_.push_back(std::make_shared<Transfer>(*self, download));
               }),
               this)
{
}

Downloads::~Downloads() = default;

} // namespace halvorn::webkit
