#pragma once

#include <curl/curl.h>
#include <memory>
#include <string>

namespace qinghe {

/// Adds a PEM bundle of certificate authorities that every HTTPS request trusts besides the
/// system's own; an empty path trusts the system store alone. Any thread may call it.
void set_extra_ca_file(std::string path);
/// The bundle set by `set_extra_ca_file`, empty when none.
std::string extra_ca_file();

/// Puts the certificate checks on a curl handle: the peer's certificate and host name are
/// always verified, against the system store and the extra bundle. `keep_alive` receives what
/// must live until the handle's transfers are over.
CURLcode apply_tls_settings(CURL* curl, std::shared_ptr<const void>& keep_alive);

} // namespace qinghe
