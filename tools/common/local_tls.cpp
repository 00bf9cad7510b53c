/*
 * Builds a throwaway TLS setup for local tests: two fresh 2048-bit RSA keys, a self-signed CA
 * certificate and a localhost server certificate signed by that CA, written as three PEM files.
 * make_local_tls runs the steps in order: keys, a random CA name, the CA certificate, the server
 * certificate, then the files. It stops with a message in error at the first failure. OpenSSL
 * objects are held in unique_ptrs with their free functions, so every early return releases them.
 */
#include "local_tls.h"

#include <cstdio>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qinghe::tools {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// EVP_RSA_gen returns null on failure, which the caller sees as an empty KeyPtr.
KeyPtr make_key() {
    return KeyPtr(EVP_RSA_gen(2048), &EVP_PKEY_free);
}

// Builds an extension from its OpenSSL config text with issuer and subject in the context, so
// values such as hash and keyid can read their keys. X509_add_ext stores its own copy, so ext is
// freed either way.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
        return false;
    }
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `key` named `common_name`, valid from an hour ago for ten years, signed by
// `issuer_key` (self-signed when `issuer` is null).
CertPtr make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                  EVP_PKEY* issuer_key) {
    CertPtr cert(X509_new(), &X509_free);
    // Version value 2 means an X.509 v3 certificate, which the extensions below require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Ten years of 365 days, 315,360,000 seconds from now, ignoring leap days.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Qinghe local test"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = true;
    // The CA carries a subject key identifier so that the server certificate's keyid:always can
    // copy it into its authority key identifier.
    if (issuer == nullptr) {
        ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
             add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        // The server certificate is not a CA, lists the names a local client connects to, and is
        // limited to server authentication.
        ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
             add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
             add_extension(cert.get(), signer, NID_subject_alt_name,
                           "DNS:localhost,DNS:webpush.localhost,IP:127.0.0.1") &&
             add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // A failed extension or signature returns an empty pointer, and cert frees the half-built
    // certificate.
    if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
        return CertPtr(nullptr, &X509_free);
    }
    return cert;
}

// Writes the certificate when one is given, otherwise the private key with no passphrase. A
// failing fclose, which can hide a failed flush, also counts as failure.
bool write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = cert != nullptr
                        ? PEM_write_X509(f, cert) == 1
                        : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

// Eight random bytes as hex digits, or empty when the random generator fails.
std::string random_tag() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return {};
    }
    static const char digits[] = "0123456789abcdef";
    std::string tag;
    for (const unsigned char byte : bytes) {
        // High nibble first: the byte 0xa7 becomes "a7", so eight bytes give 16 hex digits.
        tag += digits[byte >> 4];
        tag += digits[byte & 15];
    }
    return tag;
}

} // namespace

bool make_local_tls(const std::string& dir, LocalTlsFiles& files, std::string& error) {
    KeyPtr ca_key = make_key();
    KeyPtr server_key = make_key();
    if (!ca_key || !server_key) {
        error = "could not generate RSA keys";
        return false;
    }
    // Every authority gets its own name, and the server certificate names its authority's key:
    // a client trusting several of these authorities at once (one bundle for the simulator and
    // a test server) must find the right issuer, not the first one of the same name.
    const std::string tag = random_tag();
    if (tag.empty()) {
        error = "no random bytes for the authority's name";
        return false;
    }
    const std::string ca_name = "Qinghe local CA " + tag;
    CertPtr ca = make_cert(ca_key.get(), ca_name.c_str(), 1, nullptr, ca_key.get());
    // The server certificate is attempted only when the CA exists, since it is signed with the
    // CA's key and names the CA as issuer.
    CertPtr server = ca ? make_cert(server_key.get(), "localhost", 2, ca.get(), ca_key.get())
                        : CertPtr(nullptr, &X509_free);
    if (!ca || !server) {
        error = "could not sign the certificates";
        return false;
    }
    files.ca_cert = dir + "/ca.pem";
    files.server_cert = dir + "/server.pem";
    files.server_key = dir + "/server-key.pem";
    // Writing stops at the first failure, so files written before it stay on disk. Existing files
    // of these names are overwritten.
    if (!write_pem(files.ca_cert, ca.get(), nullptr) ||
        !write_pem(files.server_cert, server.get(), nullptr) ||
        !write_pem(files.server_key, nullptr, server_key.get())) {
        error = "could not write the PEM files in " + dir;
        return false;
    }
    return true;
}

} // namespace qinghe::tools
