/*
 * Checks how an address is matched against the server's base address and what that means for a
 * navigation. A base is cut from the announced address, isOwn compares host and port against it,
 * and navigationDecision turns the target, the base and the kind of navigation into Allow, Cancel
 * or Download. Without a base every parsed address is allowed, so the base must be known before
 * anything is held back.
 */
#include "shell/page/Origin.h"

#include <gtest/gtest.h>

namespace halvorn {
namespace {

using platform::NavigationDecision;
using platform::NavigationKind;
using platform::Url;

// Gives nullopt for text that does not parse. A mistyped address in a Cancel row would therefore
// still pass, because a missing URL is cancelled too.
std::optional<Url> url(const char* text)
{
    return Url::parse(text);
}

TEST(NavigationPolicy, KeepsTheViewOnTheServer)
{
    const auto base = url("http://127.0.0.1:8123/");
    constexpr auto Allow = NavigationDecision::Allow, Cancel = NavigationDecision::Cancel,
                   Download = NavigationDecision::Download;
    struct Case {
        const char* to;
        NavigationDecision clicked, other;
    };
    // The scheme plays no part in the match, so https on port 8123 is allowed, while localhost and
    // an address without a port are cancelled even though they may lead to the same machine.
    const std::vector<Case> cases{
        {"http://127.0.0.1:8123/#/teams", Allow, Allow},
        {"http://127.0.0.1:8123/?t=ABC", Allow, Allow},
        {"https://127.0.0.1:8123/", Allow, Allow},
        {"http://localhost:8123/", Cancel, Cancel},
        {"http://127.0.0.1:9000/", Cancel, Cancel},
        {"http://127.0.0.1/", Cancel, Cancel},
        {"https://example.org/guide", Cancel, Cancel},
        {"mailto:coach@example.org", Cancel, Cancel},
        {"about:blank", Allow, Allow},
        {"about:srcdoc", Allow, Allow},
        {"file:///etc/passwd", Cancel, Cancel},
        {"ftp://example.org/x", Cancel, Cancel},
        {"HTTP://example.org/", Cancel, Cancel}, // scheme names are compared as the parser gives them
        // What a page made itself is saved when a link asks for it, never shown.
        {"data:text/html,hi", Download, Cancel},
        {"blob:http://127.0.0.1:8123/5d2b", Download, Cancel},
    };
    for (const auto& c : cases) {
        for (const auto kind : {NavigationKind::LinkClick, NavigationKind::Other}) {
            EXPECT_EQ(navigationDecision(url(c.to), base, kind), kind == NavigationKind::LinkClick ? c.clicked : c.other)
                << c.to;
        }
    }
    EXPECT_EQ(navigationDecision(std::nullopt, base, NavigationKind::LinkClick), Cancel) << "no URL is cancelled";
}

TEST(NavigationPolicy, AllowsEverythingBeforeTheServerIsKnown)
{
    // The data: address would be a Download with a base; here even that is allowed. Only the
    // missing URL below stays cancelled.
    for (const char* to : {"https://example.org/", "file:///etc/passwd", "http://127.0.0.1:8123/", "data:text/html,x"}) {
        EXPECT_EQ(navigationDecision(url(to), std::nullopt, NavigationKind::LinkClick), NavigationDecision::Allow) << to;
    }
    EXPECT_EQ(navigationDecision(std::nullopt, std::nullopt, NavigationKind::Other), NavigationDecision::Cancel);
}

TEST(IsOwn, ComparesHostAsTextAndPortAsNumber)
{
    EXPECT_FALSE(isOwn(std::nullopt, url("http://127.0.0.1:1/")));
    EXPECT_FALSE(isOwn(std::nullopt, std::nullopt));
    EXPECT_TRUE(isOwn(url("about:blank"), std::nullopt));
    EXPECT_FALSE(isOwn(url("http://127.0.0.1:8123/"), std::nullopt));
    // Port 08123 is read as the number 8123, so the two match.
    EXPECT_TRUE(isOwn(url("http://127.0.0.1:08123/x"), url("http://127.0.0.1:8123/")));
    EXPECT_FALSE(isOwn(url("http://127.0.0.2:8123/"), url("http://127.0.0.1:8123/")));
    EXPECT_TRUE(isOwn(url("mailto:x@y"), url("about:blank"))) << "no host and no port on either side";
}

TEST(BaseUrl, IsTheAnnouncedAddressWithoutItsToken)
{
    const auto base = baseUrlFor(*url("http://127.0.0.1:8123/?t=0123ABCD"));
    // Stops the test here on an empty result, since the next lines dereference it.
    ASSERT_TRUE(base);
    EXPECT_EQ(base->text(), "http://127.0.0.1:8123/");
    EXPECT_EQ(base->port(), 8123);
}

} // namespace
} // namespace halvorn
