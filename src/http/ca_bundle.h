#pragma once

#include <string>
#include <vector>

// OpenSSL's types, so that this header does not pull in its headers.
struct x509_st;
struct x509_store_st;

namespace qinghe {

/// The certificates of one PEM file, read once: every block up to the first that does not
/// parse. A file that cannot be read holds none.
class CertificateList {
public:
    explicit CertificateList(const std::string& path);
    ~CertificateList();
    CertificateList(const CertificateList&) = delete;
    CertificateList& operator=(const CertificateList&) = delete;

    /// Adds every certificate to a trust store; one the store already holds changes nothing.
    void add_to(x509_store_st* store) const;
    bool empty() const { return certs_.empty(); }

private:
    std::vector<x509_st*> certs_;
};

/// Whether the file at `path` can serve as an extra CA bundle: a regular file that can be read
/// and whose PEM text yields at least one certificate, read the way requests read it. Otherwise
/// false with a short reason in `why`.
bool check_ca_bundle(const std::string& path, std::string& why);

} // namespace qinghe
