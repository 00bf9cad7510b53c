/*
 * Makes the process's one set of test TLS files and joins authority files into bundles. The
 * certificate folder is a function-local static, so it is made on the first call of
 * shared_server_certificate and removed with its files when the process exits.
 */
#include "support/server_certificate.h"

#include "local_tls.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qinghe::test {

namespace {

// The folder holding the process's certificate files, removed at exit.
class CertificateFolder {
public:
    CertificateFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qinghe-cert-XXXXXX").string();
        // On failure dir_ stays empty and the certificate stays empty, so callers see empty() and
        // the destructor removes nothing.
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        dir_ = pattern;
        tools::LocalTlsFiles files;
        std::string error;
        if (tools::make_local_tls(dir_, files, error)) {
            certificate_ = {files.server_cert, files.server_key, files.ca_cert};
        }
    }
    ~CertificateFolder() {
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    CertificateFolder(const CertificateFolder&) = delete;
    CertificateFolder& operator=(const CertificateFolder&) = delete;

    const ServerCertificate& certificate() const { return certificate_; }

private:
    std::string dir_;
    ServerCertificate certificate_;
};

} // namespace

const ServerCertificate& shared_server_certificate() {
    // Constructed once, on first use, even when several threads call at the same moment.
    static const CertificateFolder folder;
    return folder.certificate();
}

bool write_ca_bundle(const std::vector<std::string>& ca_files, const std::string& bundle_path) {
    std::string bundle;
    for (const std::string& path : ca_files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        bundle += text.str();
        // A file without a final line break would glue its END line to the next BEGIN line.
        if (!bundle.empty() && bundle.back() != '\n') {
            bundle += '\n';
        }
    }
    // The bundle is opened only after every input has been read, so an unreadable authority file
    // leaves an existing bundle untouched. An empty list writes an empty bundle.
    std::ofstream out(bundle_path, std::ios::binary | std::ios::trunc);
    out << bundle;
    // Closing flushes first, so an error that shows up only at the flush still makes the result
    // false.
    out.close();
    return static_cast<bool>(out);
}

} // namespace qinghe::test
