/*
 * Fetches a whole file over HTTP/1.0 with the old browser's agent: the limits of FileReadOptions
 * go to perform_request, and its result becomes either the body or exactly one failure text.
 */
#include "http/file_read.h"

#include "http/request_engine.h"

namespace qinghe {

namespace {

bool is_web_url(const Text& url) {
    return starts_with(url, "http://", true) || starts_with(url, "https://", true);
}

} // namespace

FileRead http_file_read(const Text& url, const FileReadOptions& options) {
    FileRead read;
    // Other schemes fail before any request is built.
    if (!is_web_url(url)) {
        read.failure = "not an http: or https: address";
        return read;
    }
    EngineRequest request;
    request.url = url;
    request.http_1_0 = true;
    request.user_agent = std::string(kFileReadUserAgent);
    request.header_lines = {"Accept: */*"};
    request.timeouts.connect_ms = options.connect_timeout_ms;
    request.timeouts.total_ms = options.total_timeout_ms;
    request.cancel = options.cancel;
    request.ca_file = options.ca_file;
    request.max_body_bytes = options.max_bytes;

    EngineResult result = perform_request(request);
    if (result.cancelled) {
        read.failure = "cancelled";
    } else if (!result.ok() || result.too_large) {
        read.failure = result.error.empty() ? "request failed" : result.error;
    } else if (result.status < 200 || result.status > 299) {
        read.failure = "status " + std::to_string(result.status);
    } else {
        read.bytes = std::move(result.body);
    }
    return read;
}

} // namespace qinghe
