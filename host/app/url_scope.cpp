/*
 * Decides which web addresses pages may reach. An address is first parsed into a normal form, with
 * what could be read in two ways refused, and only then compared with the scope's patterns, which
 * went through the same parser. Comparing parts instead of raw text is what makes the prefix test
 * meaningful. The scopes themselves are built from the service root, and a separate helper moves
 * development addresses to another port.
 */
#include "app/url_scope.hpp"

#include <algorithm>
#include <cctype>

namespace parsolet {

namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Also catches percent-encoded dots: .%2E is lowered to .%2e and becomes two dots.
bool is_dot_segment(std::string_view segment) {
    std::string decoded = lower(segment);
    for (std::size_t at = decoded.find("%2e"); at != std::string::npos; at = decoded.find("%2e")) {
        decoded.replace(at, 3, ".");
    }
    return decoded == "." || decoded == "..";
}

// Without brackets at most one colon is allowed, followed by one to five digits, so host:8080
// passes while host: and a:b:1 fail.
bool valid_authority(std::string_view authority) {
    if (authority.empty()) return false;
    for (char c : authority) {
        bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' ||
                  c == ']' || c == '_';
        if (!ok) return false;
    }
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5) return false;
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        if (authority.find(':') != colon) return false;
    }
    return true;
}

}  // namespace

Outcome<ParsedUrl> parse_web_url(std::string_view url) {
    for (char c : url) {
        auto byte = static_cast<unsigned char>(c);
        // Many URL parsers treat a backslash as a slash, so the host they see could differ from
        // the one found here.
        if (byte <= 0x20 || byte == 0x7f || c == '\\') return fail("invalid address: " + std::string(url));
    }
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return fail("invalid address: " + std::string(url));
    ParsedUrl parsed;
    parsed.scheme = lower(url.substr(0, scheme_end));
    if (parsed.scheme != "http" && parsed.scheme != "https") return fail("unsupported address: " + std::string(url));
    std::string_view rest = url.substr(scheme_end + 3);
    std::size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    // Text before an @ is user information, not the host: in a@b the request goes to b.
    if (authority.find('@') != std::string_view::npos || !valid_authority(authority)) {
        return fail("invalid address: " + std::string(url));
    }
    parsed.authority = lower(authority);
    std::string_view default_port = parsed.scheme == "https" ? ":443" : ":80";
    // Drops the scheme's default port so that equal addresses compare equal: under https, Host:443
    // becomes host, while host:80 keeps its port.
    if (parsed.authority.size() > default_port.size() &&
        parsed.authority.compare(parsed.authority.size() - default_port.size(), default_port.size(), default_port) == 0) {
        parsed.authority.resize(parsed.authority.size() - default_port.size());
    }
    rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    std::size_t path_end = rest.find_first_of("?#");
    std::string_view path = rest.substr(0, path_end);
    // A query may follow the host directly: host?x=1 gives the path / and the rest ?x=1.
    parsed.path = path.empty() ? "/" : std::string(path);
    if (parsed.path.front() != '/') return fail("invalid address: " + std::string(url));
    parsed.rest = path_end == std::string_view::npos ? std::string() : std::string(rest.substr(path_end));
    // Checks each segment, since /parsolet/../x would match the prefix /parsolet/ and yet lead out
    // of it. The <= lets the empty segment after a trailing slash be visited, where start equals
    // the size.
    std::size_t start = 1;
    while (start <= parsed.path.size()) {
        std::size_t end = parsed.path.find('/', start);
        if (end == std::string::npos) end = parsed.path.size();
        if (is_dot_segment(std::string_view(parsed.path).substr(start, end - start))) {
            return fail("invalid address: " + std::string(url));
        }
        start = end + 1;
    }
    return parsed;
}

Outcome<UrlScope> UrlScope::from_patterns(const std::vector<std::string>& patterns) {
    UrlScope scope;
    for (const std::string& pattern : patterns) {
        bool deep = pattern.size() > 3 && pattern.ends_with("/**");
        bool shallow = !deep && pattern.size() > 2 && pattern.ends_with("/*");
        if (!deep && !shallow) return fail("scope pattern must end in /* or /**: " + pattern);
        std::string base = pattern.substr(0, pattern.size() - (deep ? 2 : 1));
        auto parsed = parse_web_url(base);
        if (!parsed) return fail("invalid scope pattern: " + pattern);
        if (!parsed->rest.empty()) return fail("invalid scope pattern: " + pattern);
        scope.patterns_.push_back(ScopePattern{parsed->scheme, parsed->authority, parsed->path, deep});
    }
    return scope;
}

// Scheme and authority must be equal, port included, and an empty scope allows nothing. Under the
// prefix /parsolet/, a shallow pattern takes /parsolet/a but not /parsolet/a/b, while a deep one
// takes both. Slashes in the query do not count, as only the path is searched.
bool UrlScope::allows(std::string_view url) const {
    auto parsed = parse_web_url(url);
    if (!parsed) return false;
    for (const ScopePattern& pattern : patterns_) {
        if (parsed->scheme != pattern.scheme || parsed->authority != pattern.authority) continue;
        if (!parsed->path.starts_with(pattern.prefix)) continue;
        if (pattern.deep) return true;
        if (parsed->path.find('/', pattern.prefix.size()) == std::string::npos) return true;
    }
    return false;
}

Outcome<PageScopes> scopes_for_service_root(std::string_view service_root) {
    std::string root(service_root);
    while (!root.empty() && root.back() == '/') root.pop_back();
    auto parsed = parse_web_url(root);
    if (!parsed) return fail("invalid service root: " + std::string(service_root));
    if (!parsed->rest.empty() || parsed->path != "/parsolet") {
        return fail("the service root's path must be /parsolet: " + std::string(service_root));
    }
    std::string own = parsed->scheme + "://" + parsed->authority + "/parsolet";
    // Plain http is accepted for the development service alone, and own is built from parsed
    // parts, so letter case and trailing slashes in the input do not matter.
    if (parsed->scheme != "https" && own != kDevelopmentServiceRoot) {
        return fail("the service root must be https, or the development service " + std::string(kDevelopmentServiceRoot));
    }
    std::string development = kDevelopmentServiceRoot;
    // Requests may go to any depth below the root, but opening is limited to one level. If own is
    // the development root, the pattern is just listed twice.
    auto http = UrlScope::from_patterns({own + "/**", development + "/**"});
    auto open = UrlScope::from_patterns({own + "/*", development + "/*"});
    if (!http) return fail(http.error());
    if (!open) return fail(open.error());
    return PageScopes{std::move(http.value()), std::move(open.value())};
}

// Moves an address of the development service to the given port and keeps its path and query.
// Anything else comes back unchanged: an unparsable address, another service, the bare /parsolet
// path, or a port outside 1 to 65535.
std::string on_development_port(std::string_view url, int port) {
    auto parsed = parse_web_url(url);
    const std::string development = kDevelopmentServiceRoot;
    if (!parsed || port <= 0 || port > 65535) return std::string(url);
    if (parsed->scheme + "://" + parsed->authority + "/parsolet" != development) return std::string(url);
    if (!parsed->path.starts_with("/parsolet/")) return std::string(url);
    return "http://127.0.0.1:" + std::to_string(port) + parsed->path + parsed->rest;
}

}  // namespace parsolet
