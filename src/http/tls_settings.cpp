#include "http/tls_settings.h"

#include "http/ca_bundle.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <vector>

namespace qinghe {

namespace {

/// Where the system keeps its authorities: curl's built-in bundle and folder (the ones it
/// would read for every handle), else OpenSSL's defaults.
struct SystemAuthorities {
    std::string folder;
    CertificateList bundle;
    bool use_openssl_defaults;
};

std::string curl_default(CURLINFO info) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return {};
    }
    char* path = nullptr;
    std::string out;
    if (curl_easy_getinfo(curl, info, &path) == CURLE_OK && path != nullptr) {
        out = path;
    }
    curl_easy_cleanup(curl);
    return out;
}

// The system's certificates, read once per process.
const SystemAuthorities& system_authorities() {
    static const SystemAuthorities* authorities = [] {
        const std::string bundle = curl_default(CURLINFO_CAINFO);
        const std::string folder = curl_default(CURLINFO_CAPATH);
        auto* found = new SystemAuthorities{folder, CertificateList(bundle), false};
        found->use_openssl_defaults = found->bundle.empty() && folder.empty();
        return found;
    }();
    return *authorities;
}

struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// A store of the system's authorities plus the certificates of `extra`.
std::shared_ptr<X509_STORE> build_store(const CertificateList& extra) {
    std::shared_ptr<X509_STORE> store(X509_STORE_new(), StoreFree());
    if (!store) {
        return store;
    }
    const SystemAuthorities& system = system_authorities();
    if (system.use_openssl_defaults) {
        X509_STORE_set_default_paths(store.get());
    } else {
        system.bundle.add_to(store.get());
        if (!system.folder.empty()) {
            // The folder is looked up by subject when a certificate is verified, not read now.
            X509_STORE_load_path(store.get(), system.folder.c_str());
        }
    }
    extra.add_to(store.get());
    ERR_clear_error();
    return store;
}

/// What identifies one version of a bundle file: a file replaced or rewritten gets a new
/// store, so a bundle made afresh at the same path is trusted as it now is.
struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};

    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::string& path) {
    FileStamp stamp;
    std::error_code error;
    if (path.empty()) {
        return stamp;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return stamp;
    }
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error) {
        return stamp;
    }
    return {true, size, modified};
}

struct CachedStore {
    FileStamp stamp;
    std::shared_ptr<X509_STORE> store;
};

std::atomic<std::size_t> stores_built{0};

// The trust store for a bundle path ("" for the system's authorities alone), built on first use
// and whenever the file changed since.
std::shared_ptr<X509_STORE> trust_store(const std::string& ca_file) {
    static std::mutex mutex;
    static std::map<std::string, CachedStore> stores;
    const FileStamp stamp = stamp_of(ca_file);
    std::lock_guard lock(mutex);
    CachedStore& cached = stores[ca_file];
    if (!cached.store || !(cached.stamp == stamp)) {
        cached.store = build_store(CertificateList(ca_file));
        cached.stamp = stamp;
        ++stores_built;
    }
    return cached.store;
}

// Called by curl for every new TLS context: the shared store replaces the empty one.
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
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
    const std::shared_ptr<X509_STORE> store = trust_store(ca_file);
    if (!store) {
        return CURLE_OUT_OF_MEMORY;
    }
    code = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, use_trust_store);
    if (code == CURLE_NOT_BUILT_IN || code == CURLE_UNKNOWN_OPTION) {
        // A TLS library without context access: curl reads the bundle itself, and then trusts
        // only it, not the system as well.
        return ca_file.empty() ? CURLE_OK : curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    }
    keep_alive = store;
    if (code == CURLE_OK) {
        code = curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, store.get());
    }
    // curl reads nothing itself: the shared store is all the context trusts.
    if (code == CURLE_OK) {
        code = curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    }
    if (code == CURLE_OK) {
        code = curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    return code;
}

std::size_t trust_stores_built() {
    return stores_built.load();
}

} // namespace qinghe
