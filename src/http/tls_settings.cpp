#include "http/tls_settings.h"

#include <memory>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <vector>

namespace qinghe {

namespace {

/// The certificates of one PEM bundle, read once and shared by every request that uses them.
class CertificateList {
public:
    explicit CertificateList(const std::string& path) {
        BIO* file = BIO_new_file(path.c_str(), "r");
        if (file == nullptr) {
            ERR_clear_error();
            return;
        }
        while (X509* cert = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) {
            certs_.push_back(cert);
        }
        // The loop ends on "no more certificates", which OpenSSL records as an error.
        ERR_clear_error();
        BIO_free(file);
    }
    ~CertificateList() {
        for (X509* cert : certs_) {
            X509_free(cert);
        }
    }
    CertificateList(const CertificateList&) = delete;
    CertificateList& operator=(const CertificateList&) = delete;

    void add_to(X509_STORE* store) const {
        for (X509* cert : certs_) {
            // A certificate the store already holds is refused; that changes nothing.
            X509_STORE_add_cert(store, cert);
        }
        ERR_clear_error();
    }

private:
    std::vector<X509*> certs_;
};

struct ExtraAuthorities {
    std::mutex mutex;
    std::string path;
    std::shared_ptr<const CertificateList> certs;
};

ExtraAuthorities& extra_authorities() {
    static ExtraAuthorities authorities;
    return authorities;
}

std::shared_ptr<const CertificateList> extra_certificates() {
    ExtraAuthorities& extra = extra_authorities();
    std::lock_guard lock(extra.mutex);
    if (extra.path.empty()) {
        return nullptr;
    }
    if (!extra.certs) {
        extra.certs = std::make_shared<const CertificateList>(extra.path);
    }
    return extra.certs;
}

// Called by curl once the TLS context holds the system's authorities.
CURLcode add_extra_authorities(CURL*, void* ssl_ctx, void* user) {
    const auto* certs = static_cast<const CertificateList*>(user);
    certs->add_to(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)));
    return CURLE_OK;
}

} // namespace

void set_extra_ca_file(std::string path) {
    ExtraAuthorities& extra = extra_authorities();
    std::lock_guard lock(extra.mutex);
    extra.path = std::move(path);
    extra.certs.reset();
}

std::string extra_ca_file() {
    ExtraAuthorities& extra = extra_authorities();
    std::lock_guard lock(extra.mutex);
    return extra.path;
}

CURLcode apply_tls_settings(CURL* curl, std::shared_ptr<const void>& keep_alive) {
    CURLcode code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    if (code == CURLE_OK) {
        code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    if (code != CURLE_OK) {
        return code;
    }
    const std::shared_ptr<const CertificateList> certs = extra_certificates();
    if (!certs) {
        return CURLE_OK;
    }
    keep_alive = certs;
    code = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_extra_authorities);
    if (code == CURLE_OK) {
        code = curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, certs.get());
    }
    if (code == CURLE_NOT_BUILT_IN || code == CURLE_UNKNOWN_OPTION) {
        // A TLS library without context access: trust the extra bundle through curl itself.
        code = curl_easy_setopt(curl, CURLOPT_CAINFO, extra_ca_file().c_str());
    }
    return code;
}

} // namespace qinghe
