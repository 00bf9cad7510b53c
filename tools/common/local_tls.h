#pragma once

#include <string>

namespace qinghe::tools {

/// PEM files of a throwaway certificate authority and a server certificate it signed for
/// "localhost", "webpush.localhost" and 127.0.0.1, as written by `make_local_tls`.
struct LocalTlsFiles {
    std::string ca_cert;     ///< the CA certificate a client trusts
    std::string server_cert; ///< the server's certificate
    std::string server_key;  ///< the server's private key
};

/// Creates a new CA and a server certificate for loopback use in `dir` (ca.pem, server.pem,
/// server-key.pem). Returns false and leaves `error` set when anything fails.
bool make_local_tls(const std::string& dir, LocalTlsFiles& files, std::string& error);

} // namespace qinghe::tools
