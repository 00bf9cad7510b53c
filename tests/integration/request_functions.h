#pragma once

// The three request functions behind one call, for tests that hold all of them to one rule.

#include "http/http_request.h"

#include <atomic>
#include <string>

namespace qinghe::test {

enum class RequestFunction { visit, object, winhttp };

inline constexpr RequestFunction kRequestFunctions[] = {
    RequestFunction::visit, RequestFunction::object, RequestFunction::winhttp};

inline const char* name_of(RequestFunction function) {
    switch (function) {
    case RequestFunction::visit:
        return "http_visit";
    case RequestFunction::object:
        return "http_visit_object";
    case RequestFunction::winhttp:
        return "http_visit_winhttp";
    }
    return "";
}

/// The options all three functions have, set alike; null pointers are not supplied.
struct CommonOptions {
    Text* cookies = nullptr;
    Text* new_cookies = nullptr;
    Text* response_headers = nullptr;
    bool no_redirect = false;
    const std::atomic<bool>* cancel = nullptr;
    std::string ca_file;
    /// Seconds of the time-out of http_visit_object and http_visit_winhttp, and of the total
    /// limit of http_visit; 0 keeps each function's own.
    int timeout_seconds = 0;
};

/// What a function handed back: the reply, and http_visit_winhttp's message and location.
struct Answer {
    HttpReply reply;
    Text message;
    Text location;
};

inline Answer call_request_function(RequestFunction function, const std::string& url,
                                    const CommonOptions& common) {
    Answer answer;
    const auto set = [&](auto& options) {
        options.cookies = common.cookies;
        options.new_cookies = common.new_cookies;
        options.response_headers = common.response_headers;
        options.no_redirect = common.no_redirect;
        options.cancel = common.cancel;
        options.ca_file = common.ca_file;
    };
    switch (function) {
    case RequestFunction::visit: {
        HttpVisitOptions options;
        set(options);
        options.time_limit_ms = common.timeout_seconds * 1000L;
        answer.reply = http_visit(url, options);
        break;
    }
    case RequestFunction::object: {
        HttpObjectOptions options;
        set(options);
        options.timeout_seconds = common.timeout_seconds;
        answer.reply = http_visit_object(url, options);
        break;
    }
    case RequestFunction::winhttp: {
        WinHttpOptions options;
        set(options);
        options.timeout_seconds = common.timeout_seconds;
        options.message = &answer.message;
        options.location = &answer.location;
        http_visit_winhttp(url, options, &answer.reply);
        break;
    }
    }
    return answer;
}

} // namespace qinghe::test
