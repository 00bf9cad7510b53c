#pragma once

#include <cstddef>
#include <curl/curl.h>
#include <memory>
#include <string>

namespace qinghe {

/// Puts the certificate checks on a curl handle: the peer's certificate and host name are
/// always verified, against the system's authorities and the PEM bundle `ca_file` (none when
/// empty). The trust store of each bundle is built once per process and shared by every
/// handle that names it, so a request does not read the system's authorities again.
/// Connections that trust the same version of the same bundle also share their TLS sessions:
/// a new connection to a host name and port that an earlier one verified resumes that session
/// instead of repeating the full handshake, and every full handshake is verified as above.
/// `keep_alive` receives what must live until the handle has been cleaned up.
CURLcode apply_tls_settings(CURL* curl, const std::string& ca_file,
                            std::shared_ptr<const void>& keep_alive);

/// How many trust stores the process has built so far: one for the system's authorities alone
/// and one per extra bundle, and one more whenever a bundle's file changes on disk.
std::size_t trust_stores_built();

} // namespace qinghe
