#include "http/url_parts.h"

#include <algorithm>
#include <limits>

namespace qinghe {

namespace {

// The host of a URL together with its ":port" when it has one, lower-cased.
Text host_and_port(const Text& url) {
    Text lower = ascii_lower(url);
    if (lower.empty() || lower.back() != '/') {
        lower += '/';
    }
    if (lower.compare(0, 8, "https://") == 0) {
        return text_between(lower, "https://", "/");
    }
    if (!contains(lower, "http://")) {
        lower.insert(0, "http://");
    }
    return text_between(lower, "http://", "/");
}

} // namespace

bool url_is_https(const Text& url) {
    return starts_with(url, "https", true);
}

Text url_host(const Text& url) {
    const Text host = host_and_port(url);
    return contains(host, ":") ? text_before_first(host, ":") : host;
}

int url_port(const Text& url) {
    const Text host = host_and_port(url);
    if (contains(host, ":")) {
        const long long port = leading_integer(text_after_last(host, ":"));
        return static_cast<int>(std::clamp<long long>(port, std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max()));
    }
    return url_is_https(url) ? 443 : 80;
}

Text url_path(const Text& url) {
    // The host is looked for after the scheme, so that a host such as "t" is not found inside
    // "http"; a URL without scheme is searched from its start.
    const std::size_t scheme_end = find_text(url, "://");
    const std::size_t from = scheme_end == Text::npos ? 0 : scheme_end + 3;
    const std::size_t host_at = find_text(url, url_host(url), from, true);
    const std::size_t slash = find_text(url, "/", host_at == Text::npos ? from : host_at, true);
    return slash == Text::npos ? Text("/") : url.substr(slash);
}

} // namespace qinghe
