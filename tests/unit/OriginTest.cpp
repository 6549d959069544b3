#include "shell/page/Origin.h"

#include <gtest/gtest.h>

namespace halvorn {
namespace {

using platform::Url;

std::optional<Url> url(const char* text)
{
    return Url::parse(text);
}

TEST(NavigationPolicy, KeepsTheViewOnTheServerAndHandsWebAndMailLinksOn)
{
    const auto base = url("http://127.0.0.1:8123/");
    struct Case {
        const char* to;
        bool allow, handOff;
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:8123/#/teams", true, false},
        {"http://127.0.0.1:8123/?t=ABC", true, false},
        {"https://127.0.0.1:8123/", true, false},
        {"http://localhost:8123/", false, true},
        {"http://127.0.0.1:9000/", false, true},
        {"http://127.0.0.1/", false, true},
        {"https://example.org/guide", false, true},
        {"mailto:coach@example.org", false, true},
        {"about:blank", true, false},
        {"about:srcdoc", true, false},
        {"file:///etc/passwd", false, false},
        {"data:text/html,hi", false, false},
        {"ftp://example.org/x", false, false},
        {"HTTP://example.org/", false, true}, // scheme names are compared as the parser gives them
    };
    for (const auto& c : cases) {
        const auto verdict = navigationVerdict(url(c.to), base);
        EXPECT_EQ(verdict.allow, c.allow) << c.to;
        EXPECT_EQ(verdict.handToSystem, c.handOff) << c.to;
    }
    EXPECT_FALSE(navigationVerdict(std::nullopt, base).allow) << "no URL is cancelled";
    EXPECT_FALSE(navigationVerdict(std::nullopt, base).handToSystem);
}

TEST(NavigationPolicy, AllowsEverythingBeforeTheServerIsKnown)
{
    for (const char* to : {"https://example.org/", "file:///etc/passwd", "http://127.0.0.1:8123/"}) {
        const auto verdict = navigationVerdict(url(to), std::nullopt);
        EXPECT_TRUE(verdict.allow) << to;
        EXPECT_FALSE(verdict.handToSystem) << to;
    }
    EXPECT_FALSE(navigationVerdict(std::nullopt, std::nullopt).allow);
}

TEST(IsOwn, ComparesHostAsTextAndPortAsNumber)
{
    EXPECT_FALSE(isOwn(std::nullopt, url("http://127.0.0.1:1/")));
    EXPECT_FALSE(isOwn(std::nullopt, std::nullopt));
    EXPECT_TRUE(isOwn(url("about:blank"), std::nullopt));
    EXPECT_FALSE(isOwn(url("http://127.0.0.1:8123/"), std::nullopt));
    EXPECT_TRUE(isOwn(url("http://127.0.0.1:08123/x"), url("http://127.0.0.1:8123/")));
    EXPECT_FALSE(isOwn(url("http://127.0.0.2:8123/"), url("http://127.0.0.1:8123/")));
    EXPECT_TRUE(isOwn(url("mailto:x@y"), url("about:blank"))) << "no host and no port on either side";
}

TEST(BaseUrl, IsTheAnnouncedAddressWithoutItsToken)
{
    const auto base = baseUrlFor(*url("http://127.0.0.1:8123/?t=0123ABCD"));
    ASSERT_TRUE(base);
    EXPECT_EQ(base->text(), "http://127.0.0.1:8123/");
    EXPECT_EQ(base->port(), 8123);
}

} // namespace
} // namespace halvorn
