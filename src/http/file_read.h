#pragma once

#include "util/text.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace qinghe {

/// The user agent of every file read, as an old browser would send it.
inline constexpr std::string_view kFileReadUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
/// Largest bulletin file taken: a few kilobytes of text in practice.
inline constexpr std::size_t kBulletinMaxBytes = 64 * 1024;
/// Largest picture taken (an advertisement or the official account's picture).
inline constexpr std::size_t kPictureMaxBytes = 2 * 1024 * 1024;
/// Limits of one file read: connecting (name resolution included) and the whole request.
inline constexpr long kFileReadConnectTimeoutMs = 5000;
inline constexpr long kFileReadTotalTimeoutMs = 10000;

/// Limits of one file read.
struct FileReadOptions {
    /// Largest body taken; a longer one gives an empty result.
    std::size_t max_bytes = kBulletinMaxBytes;
    long connect_timeout_ms = kFileReadConnectTimeoutMs;
    long total_timeout_ms = kFileReadTotalTimeoutMs;
    /// When set and raised, the read is abandoned as soon as possible.
    const std::atomic<bool>* cancel = nullptr;
    /// An extra CA bundle (PEM) trusted besides the system's certificates, for https: URLs.
    std::string ca_file;
};

/// What a file read brought back.
struct FileRead {
    /// The body; empty on any failure.
    Bytes bytes;
    /// Why the body is empty ("status 404", the transport's message, ...); empty when the
    /// whole body of a 2xx reply arrived.
    std::string failure;

    bool ok() const { return failure.empty(); }
};

/// Reads a file from a web server: a GET of an http: or https: URL over HTTP/1.0 with the old
/// browser's user agent and "Accept: */*", nothing cached. Any failure gives empty bytes: a URL
/// of another scheme, a transport failure, the time limits, cancellation, a status outside
/// 2xx (an error page is not the file), a body broken off or larger than the limit.
FileRead http_file_read(const Text& url, const FileReadOptions& options = {});

} // namespace qinghe
