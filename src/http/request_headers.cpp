/*
 * Maps method numbers to their names, with GET as the fallback for any number out of range. It
 * also builds request header text by appending the default lines that the caller's CR LF separated
 * text lacks, and splits such text back into non-empty lines. Each default goes through
 * add_header_unless_present in turn, so later checks also see the lines added before them.
 */
#include "http/request_headers.h"

namespace qinghe {

namespace {

constexpr std::string_view kMethodNames[] = {"GET", "POST", "HEAD", "PUT"};
// Keeps the table at one entry per method number, so the index that method_number returns stays
// inside it.
static_assert(std::size(kMethodNames) == kMethodPut + 1);

} // namespace

int method_number(int method, int highest) {
    // Example: method_number(3, kMethodPost) gives 0 because 3 exceeds `highest`, and
    // method_number(-1, 3) gives 0 as well.
    return method >= kMethodGet && method <= highest && method <= kMethodPut ? method : kMethodGet;
}

std::string_view method_name(int number) {
    return kMethodNames[method_number(number, kMethodPut)];
}

void add_header_unless_present(Text& headers, std::string_view name, std::string_view line) {
    // An empty text takes the line alone, so the result never starts with CR LF.
    if (headers.empty()) {
        headers = line;
    } else if (!contains(headers, name)) {
        headers.append("\r\n").append(line);
    }
}

Text with_default_headers(Text headers, std::string_view url, bool add_user_agent) {
    const auto line = [](std::string_view name, std::string_view value) {
        return std::string(name) + " " + std::string(value);
    };
    // The colon keeps "Accept:" from matching inside "Accept-Language:", so either name can be
    // present without hiding the other.
    add_header_unless_present(headers, "Accept:", line("Accept:", kAcceptAnything));
    add_header_unless_present(headers, "Referer:", line("Referer:", url));
    add_header_unless_present(headers,
                              "Accept-Language:", line("Accept-Language:", kAcceptLanguage));
    if (add_user_agent) {
        add_header_unless_present(headers, "User-Agent:", line("User-Agent:", kIeUserAgent));
    }
    add_header_unless_present(headers, "Content-Type:", line("Content-Type:", kFormContentType));
    return headers;
}

std::vector<std::string> header_lines(std::string_view headers) {
    std::vector<std::string> lines;
    for (Text& line : split_text(headers, "\r\n")) {
        // Doubled or trailing CR LF yields empty pieces, which are dropped here.
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

} // namespace qinghe
