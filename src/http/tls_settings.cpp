#include "http/tls_settings.h"

#include "http/ca_bundle.h"

#include <array>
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

/// The TLS sessions of connections that trusted one version of a bundle: a later connection to
/// the same host name and port resumes one of them instead of repeating the full handshake.
/// Kept apart per trust setting, so that a session never lets a connection skip a certificate
/// check that its own trust setting would make. Every request thread may use it at once.
class SessionShare {
public:
    SessionShare() : share_(curl_share_init()) {
        const bool set =
            share_ != nullptr &&
            curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
        if (!set && share_ != nullptr) {
            curl_share_cleanup(share_);
            share_ = nullptr;
        }
    }
    ~SessionShare() {
        if (share_ != nullptr) {
            curl_share_cleanup(share_);
        }
    }
    SessionShare(const SessionShare&) = delete;
    SessionShare& operator=(const SessionShare&) = delete;

    /// Null when curl could not make one: each connection then starts afresh.
    CURLSH* get() const { return share_; }

private:
    // curl calls these around every use of the shared data, on the thread of the transfer.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SessionShare*>(self)->mutex_for(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SessionShare*>(self)->mutex_for(data).unlock();
    }
    std::mutex& mutex_for(curl_lock_data data) {
        const auto index = static_cast<std::size_t>(data);
        return mutexes_[index < mutexes_.size() ? index : 0];
    }

    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
    CURLSH* share_;
};

/// What the connections that trust one version of a bundle share.
struct TrustSetting {
    std::shared_ptr<X509_STORE> store;
    SessionShare sessions;
};

struct CachedSetting {
    FileStamp stamp;
    std::shared_ptr<const TrustSetting> setting;
};

std::atomic<std::size_t> stores_built{0};

// The trust setting for a bundle path ("" for the system's authorities alone), made on first
// use and made anew whenever the file changed since: the sessions of the old one go with it.
std::shared_ptr<const TrustSetting> trust_setting(const std::string& ca_file) {
    static std::mutex mutex;
    // Never destroyed: a request may still run while the process exits.
    static auto* settings = new std::map<std::string, CachedSetting>();
    const FileStamp stamp = stamp_of(ca_file);
    std::lock_guard lock(mutex);
    CachedSetting& cached = (*settings)[ca_file];
    if (!cached.setting || !(cached.stamp == stamp)) {
        auto setting = std::make_shared<TrustSetting>();
        setting->store = build_store(CertificateList(ca_file));
        cached.setting = std::move(setting);
        cached.stamp = stamp;
        ++stores_built;
    }
    return cached.setting;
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
    const std::shared_ptr<const TrustSetting> setting = trust_setting(ca_file);
    if (!setting->store) {
        return CURLE_OUT_OF_MEMORY;
    }
    keep_alive = setting;
    if (setting->sessions.get() != nullptr) {
        code = curl_easy_setopt(curl, CURLOPT_SHARE, setting->sessions.get());
        if (code != CURLE_OK) {
            return code;
        }
    }
    X509_STORE* const store = setting->store.get();
    code = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, use_trust_store);
    if (code == CURLE_NOT_BUILT_IN || code == CURLE_UNKNOWN_OPTION) {
        // A TLS library without context access: curl reads the bundle itself, and then trusts
        // only it, not the system as well.
        return ca_file.empty() ? CURLE_OK : curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    }
    if (code == CURLE_OK) {
        code = curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, store);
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
