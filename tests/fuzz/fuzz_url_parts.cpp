// url_host, url_port and url_path on any text.

#include "fuzz_input.h"
#include "http/url_parts.h"

using namespace qinghe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Text url(reinterpret_cast<const char*>(data), size);
    (void)url_host(url);
    (void)url_port(url);
    (void)url_is_https(url);
    const Text path = url_path(url);
    fuzz::check(!path.empty() && path.front() == '/', "url_path starts with a slash");
    // The path never starts inside the scheme, whatever the host is called.
    const std::size_t scheme_end = find_text(url, "://");
    if (scheme_end != Text::npos && path.size() <= url.size() && url.ends_with(path)) {
        fuzz::check(path == "/" || url.size() - path.size() >= scheme_end + 3,
                    "url_path starts after the scheme");
    }
    return 0;
}
