#include "http/ca_bundle.h"

#include <filesystem>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <system_error>

namespace qinghe {

bool check_ca_bundle(const std::string& path, std::string& why) {
    std::error_code status_error;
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
    BIO* file = BIO_new_file(path.c_str(), "r");
    if (file == nullptr) {
        ERR_clear_error();
        why = "it cannot be read";
        return false;
    }
    X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
    const bool found = certificate != nullptr;
    X509_free(certificate);
    BIO_free(file);
    ERR_clear_error();
    if (!found) {
        why = "it holds no PEM certificate";
        return false;
    }
    return true;
}

} // namespace qinghe
