#pragma once

#include <string>
#include <vector>

namespace qinghe::test {

/// PEM files a TLS test server presents: its certificate (naming 127.0.0.1 and localhost), its
/// private key and the authority that signed the certificate, which a client must trust.
struct ServerCertificate {
    std::string cert_file;
    std::string key_file;
    std::string ca_file;

    bool empty() const { return cert_file.empty(); }
};

/// A throwaway authority and loopback certificate made once per test process (RSA keys are slow
/// to make) and removed when the process ends; empty when they could not be made.
const ServerCertificate& shared_server_certificate();

/// Writes the PEM text of every file in `ca_files`, one after another, to `bundle_path`, so a
/// client given the bundle trusts all of those authorities. False when a file cannot be read or
/// the bundle cannot be written.
bool write_ca_bundle(const std::vector<std::string>& ca_files, const std::string& bundle_path);

} // namespace qinghe::test
