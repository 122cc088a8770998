// Which addresses pages may reach through the host: requests only under the
// service root (and the development service on loopback), and documents to
// open in the browser only directly under it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/outcome.hpp"

namespace parsolet {

struct ParsedUrl {
    std::string scheme;     // lower case
    std::string authority;  // lower-case host, with the port unless it is the scheme's default
    std::string path;       // starts with '/'
    std::string rest;       // query and fragment, with their '?' or '#'
};

// A strict reading of an absolute http or https address. Refuses user
// information, backslashes, spaces and control characters, and paths with
// dot segments (plain or percent-encoded), which a client would fold away.
Outcome<ParsedUrl> parse_web_url(std::string_view url);

struct ScopePattern {
    std::string scheme;
    std::string authority;
    std::string prefix;  // a path ending in '/'
    bool deep = false;   // "**": any path below the prefix; "*": one level, no further '/'
};

class UrlScope {
public:
    // Patterns of the form "scheme://authority/path/**" or ".../*".
    static Outcome<UrlScope> from_patterns(const std::vector<std::string>& patterns);
    bool allows(std::string_view url) const;

private:
    std::vector<ScopePattern> patterns_;
};

struct PageScopes {
    UrlScope http;
    UrlScope open;
};

inline constexpr const char* kDevelopmentServiceRoot = "http://127.0.0.1:3100/parsolet";

// Both scopes from the service root, which must be an https address, or the
// development service on loopback, whose path is "/parsolet".
Outcome<PageScopes> scopes_for_service_root(std::string_view service_root);

// The address a request to the development service goes to when that
// service listens on another loopback port (the whole-system tests and the
// scripted tour start their own): the same address with `port` in place of
// 3100. Every other address is answered unchanged. Scopes are checked on
// the address the page named, before this.
std::string on_development_port(std::string_view url, int port);

}  // namespace parsolet
