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
    return 0;
}
