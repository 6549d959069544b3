#pragma once

#include "platform/Ui.h"
#include "platform/Url.h"

#include <optional>

namespace halvorn {

// Whether a URL belongs to the server. Hosts compare as case-sensitive
// text and ports as integers; a missing host or port matches only a missing
// one. Before the server's address is known only "about" URLs are own.
bool isOwn(const std::optional<platform::Url>& url, const std::optional<platform::Url>& baseURL);

// The decision on one navigation of the web view. Once the server is known,
// a link to content a page made itself (a blob or data URL) is saved, never
// shown: that is how a page offers a file it built. A navigation to an
// address that is cancelled leaves the server, and is the page's to offer
// to the desktop (see PageHandOffs).
platform::NavigationDecision navigationDecision(const std::optional<platform::Url>& url,
                                                const std::optional<platform::Url>& baseURL,
                                                platform::NavigationKind kind);

// The server's own address as the shell keeps it: the announced address
// without its query (the access token).
std::optional<platform::Url> baseUrlFor(const platform::Url& announced);

} // namespace halvorn
