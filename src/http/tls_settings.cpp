#include "http/tls_settings.h"

#include <map>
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

// The certificates of a bundle, read once per process and path.
std::shared_ptr<const CertificateList> extra_certificates(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const CertificateList>> read;
    std::lock_guard lock(mutex);
    std::shared_ptr<const CertificateList>& certs = read[path];
    if (!certs) {
        certs = std::make_shared<const CertificateList>(path);
    }
    return certs;
}

// Called by curl once the TLS context holds the system's authorities.
CURLcode add_extra_authorities(CURL*, void* ssl_ctx, void* user) {
    const auto* certs = static_cast<const CertificateList*>(user);
    certs->add_to(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)));
    return CURLE_OK;
}

} // namespace

CURLcode apply_tls_settings(CURL* curl, const std::string& ca_file,
                            std::shared_ptr<const void>& keep_alive) {
    CURLcode code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    if (code == CURLE_OK) {
        code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    if (code != CURLE_OK) {
        return code;
    }
    if (ca_file.empty()) {
        return CURLE_OK;
    }
    const std::shared_ptr<const CertificateList> certs = extra_certificates(ca_file);
    keep_alive = certs;
    code = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_extra_authorities);
    if (code == CURLE_OK) {
        code = curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, certs.get());
    }
    if (code == CURLE_NOT_BUILT_IN || code == CURLE_UNKNOWN_OPTION) {
        // A TLS library without context access: trust the extra bundle through curl itself.
        code = curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    }
    return code;
}

} // namespace qinghe
