/*
 * Checks and splits the text of a server address. parse_host_port picks the form from the first
 * character. Text in brackets goes to inet_pton through valid_ipv6. Otherwise a single colon
 * splits host from port, and the host goes to valid_host_name, which calls valid_ipv4 only when
 * the last label is all digits. Every refusal writes a short reason through fail into the optional
 * `why` string and yields false or nothing; the port stays 0 when none is written.
 */
#include "util/host_port.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace qinghe {

namespace {

// The length limits of DNS: 253 characters for the whole name, 63 for one label between dots.
constexpr std::size_t max_host_length = 253;
constexpr std::size_t max_label_length = 63;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool all_digits(std::string_view text) {
    for (const char c : text) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

// Returns false so a check can end with `return fail(...)`; a null `why` just drops the reason.
bool fail(std::string* why, const char* reason) {
    if (why != nullptr) {
        *why = reason;
    }
    return false;
}

// Four decimal parts of 0 to 255. A leading zero is refused: some resolvers read it as octal.
bool valid_ipv4(std::string_view host) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view part = host.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // At most three digits keeps the value below 1000, so the sum cannot overflow an int.
        if (part.empty() || part.size() > 3 || !all_digits(part) ||
            (part.size() > 1 && part[0] == '0')) {
            return false;
        }
        int value = 0;
        for (const char c : part) {
            value = value * 10 + (c - '0');
        }
        if (value > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return parts == 4;
}

bool valid_ipv6(std::string_view address) {
    // 45 characters is the longest text form of an IPv6 address, one with an embedded IPv4 tail.
    if (address.empty() || address.size() > 45) {
        return false;
    }
    unsigned char buffer[16];
    // inet_pton needs a zero-terminated string, which a string_view does not promise, so the text
    // is copied first.
    const std::string text(address);
    return inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// A port of 1 to 65535 written in decimal digits.
bool parse_port(std::string_view text, int& port) {
    // Five digits at most keep the value within 99999, far inside an int; leading zeros pass, so
    // "080" reads as 80, while "0" and "65536" are refused.
    if (text.empty() || text.size() > 5 || !all_digits(text)) {
        return false;
    }
    int value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
        return false;
    }
    // On any refusal the caller's port is left untouched.
    port = value;
    return true;
}

} // namespace

bool valid_host_name(std::string_view host, std::string* why) {
    if (host.empty()) {
        return fail(why, "the host is empty");
    }
    if (host.size() > max_host_length) {
        return fail(why, "the host is longer than 253 characters");
    }
    std::string_view last_label;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches a leading dot, a trailing dot ("example.com.") and doubled dots ("a..b").
        if (label.empty()) {
            return fail(why, "the host has an empty part between dots");
        }
        if (label.size() > max_label_length) {
            return fail(why, "a part of the host is longer than 63 characters");
        }
        for (const char c : label) {
            if (!is_letter(c) && !is_digit(c) && c != '-') {
                return fail(why, "a host holds only ASCII letters, digits, hyphens and dots");
            }
        }
        if (label.front() == '-' || label.back() == '-') {
            return fail(why, "a part of the host starts or ends with a hyphen");
        }
        last_label = label;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    // Resolvers read an all-digit name as a number ("12345" is 0.0.48.57): only a proper dotted
    // address may look like one.
    if (all_digits(last_label) && !valid_ipv4(host)) {
        return fail(why, "the host is not a valid IPv4 address");
    }
    return true;
}

std::optional<HostPort> parse_host_port(std::string_view text, std::string* why) {
    // The commonest slip: a URL where a host belongs.
    if (text.find('/') != std::string_view::npos) {
        fail(why, "write the host alone, without https:// or a path");
        return std::nullopt;
    }
    HostPort result;
    std::string_view port_text;
    bool has_port = false;
    // Here `close` is at least 1, so "[]" yields an empty address, which valid_ipv6 refuses.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || !valid_ipv6(text.substr(1, close - 1))) {
            fail(why, "the text in brackets is not an IPv6 address");
            return std::nullopt;
        }
        result.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        // "[::1]" ends at the bracket and keeps port 0; "[::1]x" is refused.
        if (!rest.empty()) {
            if (rest.front() != ':') {
                fail(why, "only a :port may follow the IPv6 address");
                return std::nullopt;
            }
            has_port = true;
            port_text = rest.substr(1);
        }
    } else {
        // A second colon outside brackets means a bare IPv6 address such as "::1", which cannot be
        // told apart from a port.
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos &&
            text.find(':', colon + 1) != std::string_view::npos) {
            fail(why, "an IPv6 address goes in brackets, as in [::1]:443");
            return std::nullopt;
        }
        // Without a colon this is the whole text; an empty text or ":443" leaves an empty host,
        // which valid_host_name refuses.
        const std::string_view host = text.substr(0, colon);
        if (!valid_host_name(host, why)) {
            return std::nullopt;
        }
        result.host = std::string(host);
        if (colon != std::string_view::npos) {
            has_port = true;
            port_text = text.substr(colon + 1);
        }
    }
    // "host:" sets has_port with an empty port text, which parse_port refuses.
    if (has_port && !parse_port(port_text, result.port)) {
        fail(why, "the port is not a number from 1 to 65535");
        return std::nullopt;
    }
    return result;
}

} // namespace qinghe
