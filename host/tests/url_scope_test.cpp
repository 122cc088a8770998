// Which addresses pages may request and open.
#include <gtest/gtest.h>

#include "app/url_scope.hpp"

namespace parsolet {
namespace {

struct ScopeCase {
    const char* url;
    bool request;
    bool open;
};

void PrintTo(const ScopeCase& c, std::ostream* out) { *out << (c.url[0] ? c.url : "(empty)"); }

class DevelopmentScopes : public testing::TestWithParam<ScopeCase> {};

TEST_P(DevelopmentScopes, MatchTheServiceRoot) {
    auto scopes = scopes_for_service_root(kDevelopmentServiceRoot);
    ASSERT_TRUE(scopes) << scopes.error();
    const ScopeCase& c = GetParam();
    EXPECT_EQ(scopes->http.allows(c.url), c.request) << c.url;
    EXPECT_EQ(scopes->open.allows(c.url), c.open) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, DevelopmentScopes,
    testing::Values(ScopeCase{"http://127.0.0.1:3100/parsolet/api/v1/me", true, false},
                    ScopeCase{"http://127.0.0.1:3100/parsolet/terms", true, true},
                    ScopeCase{"http://127.0.0.1:3100/parsolet/", true, true},
                    ScopeCase{"http://127.0.0.1:3100/parsolet/terms?lang=zh#top", true, true},
                    ScopeCase{"HTTP://127.0.0.1:3100/parsolet/privacy", true, true},
                    ScopeCase{"http://127.0.0.1:3100/parsolet", false, false},
                    ScopeCase{"http://127.0.0.1:3100/parsoletx/terms", false, false},
                    ScopeCase{"http://127.0.0.1:3100/other/api", false, false},
                    ScopeCase{"http://127.0.0.1:3101/parsolet/terms", false, false},
                    ScopeCase{"https://127.0.0.1:3100/parsolet/terms", false, false},
                    ScopeCase{"http://localhost:3100/parsolet/terms", false, false},
                    ScopeCase{"https://example.com/parsolet/terms", false, false},
                    ScopeCase{"http://127.0.0.1:3100@example.com/parsolet/terms", false, false},
                    ScopeCase{"http://127.0.0.1:3100/parsolet/../admin", false, false},
                    ScopeCase{"http://127.0.0.1:3100/parsolet/%2e%2E/admin", false, false},
                    ScopeCase{"http://127.0.0.1:3100/parsolet/./terms", false, false},
                    ScopeCase{"http://127.0.0.1:3100/parsolet/a\\b", false, false},
                    ScopeCase{"http://127.0.0.1:3100/parsolet/a b", false, false},
                    ScopeCase{"file:///etc/passwd", false, false},
                    ScopeCase{"javascript:alert(1)", false, false},
                    ScopeCase{"", false, false}));

TEST(ServiceRoot, HttpsRootAddsItsHostToBothScopes) {
    auto scopes = scopes_for_service_root("https://api.example.org/parsolet/");
    ASSERT_TRUE(scopes) << scopes.error();
    EXPECT_TRUE(scopes->http.allows("https://api.example.org/parsolet/api/v1/analyze"));
    EXPECT_TRUE(scopes->http.allows("https://api.example.org:443/parsolet/api/v1/me"));
    EXPECT_FALSE(scopes->http.allows("https://api.example.org/me"));
    EXPECT_FALSE(scopes->http.allows("http://api.example.org/parsolet/api/v1/me"));
    EXPECT_TRUE(scopes->open.allows("https://api.example.org/parsolet/terms"));
    EXPECT_FALSE(scopes->open.allows("https://api.example.org/parsolet/docs/terms"));
    // The development service stays reachable.
    EXPECT_TRUE(scopes->http.allows("http://127.0.0.1:3100/parsolet/api/v1/me"));
}

TEST(ServiceRoot, RefusesRootsOutsideTheRules) {
    for (const char* root : {"http://example.com/parsolet", "https://example.com/other", "ftp://x/parsolet",
                             "https://example.com/parsolet?x=1", "not a url"}) {
        EXPECT_FALSE(scopes_for_service_root(root)) << root;
    }
}

// Only the development service's own addresses move to the other port.
TEST(DevelopmentPort, MovesOnlyTheDevelopmentServicesAddresses) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:3100/parsolet/api/v1/me", "http://127.0.0.1:40123/parsolet/api/v1/me"},
        {"HTTP://127.0.0.1:3100/parsolet/terms?x=1#top", "http://127.0.0.1:40123/parsolet/terms?x=1#top"},
        {"http://127.0.0.1:3100/parsolet", "http://127.0.0.1:3100/parsolet"},
        {"http://127.0.0.1:3100/other/api", "http://127.0.0.1:3100/other/api"},
        {"http://127.0.0.1:3101/parsolet/api/v1/me", "http://127.0.0.1:3101/parsolet/api/v1/me"},
        {"https://127.0.0.1:3100/parsolet/api/v1/me", "https://127.0.0.1:3100/parsolet/api/v1/me"},
        {"http://localhost:3100/parsolet/api/v1/me", "http://localhost:3100/parsolet/api/v1/me"},
        {"https://api.example.org/parsolet/api/v1/me", "https://api.example.org/parsolet/api/v1/me"},
        {"http://user@127.0.0.1:3100/parsolet/api", "http://user@127.0.0.1:3100/parsolet/api"},
    };
    for (const auto& [url, moved] : cases) EXPECT_EQ(on_development_port(url, 40123), moved) << url;
    EXPECT_EQ(on_development_port("http://127.0.0.1:3100/parsolet/me", 0), "http://127.0.0.1:3100/parsolet/me");
    EXPECT_EQ(on_development_port("http://127.0.0.1:3100/parsolet/me", 70000), "http://127.0.0.1:3100/parsolet/me");
}

}  // namespace
}  // namespace parsolet
