#pragma once

#include "http/endpoint_settings.h"
#include "util/text.h"

#include <array>
#include <atomic>
#include <span>
#include <string>
#include <string_view>

namespace qinghe {

/// The program's own version: a bulletin that names any other (older, newer or none) offers the
/// update.
inline constexpr std::string_view kProgramVersion = "2.0";

/// The maker's bulletin file (RJconfig.txt): the text as it came (GBK, up to its first zero
/// byte) and the value of each key, empty when the key is missing.
struct Bulletin {
    Text text;
    Text gw;
    Text fczjc;
    Text gmdz;
    /// The current version number.
    Text wxjkbb;
    /// The official WeChat account.
    Text dyzh;
    /// The two download links of a new version.
    Text wxjk1;
    Text wxjk2;
    /// Captions of the three text advertisements (WXJKWZGG1..3).
    std::array<Text, 3> wxjkwzgg;
    /// Links of the three text advertisements (WXJKWZGGLJ1..3).
    std::array<Text, 3> wxjkwzgglj;
    /// Links of the three picture advertisements (WXJKTPGGLJ1..3).
    std::array<Text, 3> wxjktpgglj;
    /// Picture URLs of the three picture advertisements (WXJKTPGG1..3).
    std::array<Text, 3> wxjktpgg;
};

/// One key of the bulletin file and where its value goes.
struct BulletinKey {
    std::string_view name;
    Text& (*value)(Bulletin&);
};

/// Every key of the bulletin file, in the order they are read.
std::span<const BulletinKey> bulletin_keys();

/// Reads a bulletin file: the bytes up to the first zero byte as GBK text, and each key's value
/// as the text after the first `KEY="` up to the next double quote (empty when either is
/// missing). Keys are case-sensitive, so a key never matches inside a longer one.
Bulletin parse_bulletin(const Bytes& bytes);

/// What the program makes of a bulletin at start.
enum class BulletinVerdict {
    maintenance,    ///< no bulletin: the server is under maintenance and the program ends
    update_offered, ///< the bulletin names another version than this program's
    current,        ///< this program is the current version
};

/// The verdict on a bulletin: an empty text is maintenance; a version other than exactly
/// kProgramVersion (byte for byte: "2.00" and "" differ) offers the update.
BulletinVerdict bulletin_verdict(const Bulletin& bulletin);

/// Name of a verdict for the log.
const char* verdict_name(BulletinVerdict verdict);

/// http://<bulletin_host>/RJconfig.txt
Text bulletin_url(const EndpointSettings& endpoints);
/// http://<bulletin_host>/weixin.jpg: the official account's picture.
Text official_picture_url(const EndpointSettings& endpoints);

/// Downloads and reads the bulletin file; an empty bulletin when it could not be had (any
/// failure, an error status, a file above the size limit). `failure`, when given, receives why.
Bulletin fetch_bulletin(const EndpointSettings& endpoints, const std::atomic<bool>* cancel,
                        std::string* failure = nullptr);

} // namespace qinghe
