#pragma once

#include <curl/curl.h>
#include <memory>
#include <string>

namespace qinghe {

/// Puts the certificate checks on a curl handle: the peer's certificate and host name are
/// always verified, against the system store and the PEM bundle `ca_file` (none when empty).
/// `keep_alive` receives what must live until the handle's transfers are over.
CURLcode apply_tls_settings(CURL* curl, const std::string& ca_file,
                            std::shared_ptr<const void>& keep_alive);

} // namespace qinghe
