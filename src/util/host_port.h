#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qinghe {

/// A server address taken apart: the host (an IPv6 address without its brackets) and the port,
/// 0 when none was given.
struct HostPort {
    std::string host;
    int port = 0;
};

/// Whether `host` is a host name (at most 253 characters; dot-separated labels of 1 to 63 ASCII
/// letters, digits and hyphens, none starting or ending with a hyphen) or a dotted IPv4 address.
/// A name whose last label is all digits must be an IPv4 address. When it is not, `why` (when
/// given) receives a short reason.
bool valid_host_name(std::string_view host, std::string* why = nullptr);

/// Reads "host", "host:port", "[IPv6]" or "[IPv6]:port" with a port from 1 to 65535. Nothing,
/// with a short reason in `why` when given, when the text is anything else.
std::optional<HostPort> parse_host_port(std::string_view text, std::string* why = nullptr);

} // namespace qinghe
