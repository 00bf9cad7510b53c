/*
 * Loads the certificates of a PEM file for adding to an OpenSSL trust store, and checks a
 * configured bundle path before it is used. CertificateList owns each X509 it reads and frees them
 * when destroyed; the OpenSSL calls that may leave an error on the thread's queue are followed by
 * ERR_clear_error.
 */
#include "http/ca_bundle.h"

#include <filesystem>
#include <fstream>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <system_error>

namespace qinghe {

CertificateList::CertificateList(const std::string& path) {
    if (path.empty()) {
        return;
    }
    BIO* file = BIO_new_file(path.c_str(), "r");
    if (file == nullptr) {
        ERR_clear_error();
        return;
    }
    // Stops at end of file or at the first block that does not parse; the certificates read before
    // it are kept.
    while (X509* cert = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) {
        certs_.push_back(cert);
    }
    // The loop ends on "no more certificates", which OpenSSL records as an error.
    ERR_clear_error();
    BIO_free(file);
}

CertificateList::~CertificateList() {
    for (X509* cert : certs_) {
        X509_free(cert);
    }
}

void CertificateList::add_to(X509_STORE* store) const {
    for (X509* cert : certs_) {
        X509_STORE_add_cert(store, cert);
    }
    ERR_clear_error();
}

bool check_ca_bundle(const std::string& path, std::string& why) {
    std::error_code status_error;
    // The error_code form does not throw; a path that cannot be examined reads as not existing.
    const auto status = std::filesystem::status(path, status_error);
    if (!std::filesystem::exists(status)) {
        why = "it does not exist";
        return false;
    }
    if (std::filesystem::is_directory(status)) {
        why = "it is a folder";
        return false;
    }
    // A device or pipe could be read forever; a bundle is always a plain file.
    if (!std::filesystem::is_regular_file(status)) {
        why = "it is not a regular file";
        return false;
    }
    if (!std::ifstream(path, std::ios::binary)) {
        why = "it cannot be read";
        return false;
    }
    if (CertificateList(path).empty()) {
        why = "it holds no PEM certificate";
        return false;
    }
    return true;
}

} // namespace qinghe
