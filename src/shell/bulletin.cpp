/*
 * Reads the maker's bulletin file. fetch_bulletin downloads it from the bulletin host with a size
 * cap and a cancel flag. parse_bulletin cuts the bytes at the first zero byte and fills each
 * Bulletin field through the kKeys table. bulletin_verdict then compares the version field with
 * kProgramVersion, and an empty text means maintenance.
 */
#include "shell/bulletin.h"

#include "http/file_read.h"

#include <algorithm>

namespace qinghe {

namespace {

// Each entry pairs a key with a function returning the field it fills, so parse_bulletin loops
// over this one table; a new key needs only a field and an entry here.
constexpr BulletinKey kKeys[] = {
    {"GW", [](Bulletin& b) -> Text& { return b.gw; }},
    {"FCZJC", [](Bulletin& b) -> Text& { return b.fczjc; }},
    {"GMDZ", [](Bulletin& b) -> Text& { return b.gmdz; }},
    {"WXJKBB", [](Bulletin& b) -> Text& { return b.wxjkbb; }},
    {"DYZH", [](Bulletin& b) -> Text& { return b.dyzh; }},
    {"WXJK1", [](Bulletin& b) -> Text& { return b.wxjk1; }},
    {"WXJK2", [](Bulletin& b) -> Text& { return b.wxjk2; }},
    {"WXJKWZGG1", [](Bulletin& b) -> Text& { return b.wxjkwzgg[0]; }},
    {"WXJKWZGG2", [](Bulletin& b) -> Text& { return b.wxjkwzgg[1]; }},
    {"WXJKWZGG3", [](Bulletin& b) -> Text& { return b.wxjkwzgg[2]; }},
    {"WXJKWZGGLJ1", [](Bulletin& b) -> Text& { return b.wxjkwzgglj[0]; }},
    {"WXJKWZGGLJ2", [](Bulletin& b) -> Text& { return b.wxjkwzgglj[1]; }},
    {"WXJKWZGGLJ3", [](Bulletin& b) -> Text& { return b.wxjkwzgglj[2]; }},
    {"WXJKTPGGLJ1", [](Bulletin& b) -> Text& { return b.wxjktpgglj[0]; }},
    {"WXJKTPGGLJ2", [](Bulletin& b) -> Text& { return b.wxjktpgglj[1]; }},
    {"WXJKTPGGLJ3", [](Bulletin& b) -> Text& { return b.wxjktpgglj[2]; }},
    {"WXJKTPGG1", [](Bulletin& b) -> Text& { return b.wxjktpgg[0]; }},
    {"WXJKTPGG2", [](Bulletin& b) -> Text& { return b.wxjktpgg[1]; }},
    {"WXJKTPGG3", [](Bulletin& b) -> Text& { return b.wxjktpgg[2]; }},
};

Text host_url(const EndpointSettings& endpoints, std::string_view path) {
    return "http://" + endpoints.bulletin_host + std::string(path);
}

} // namespace

std::span<const BulletinKey> bulletin_keys() {
    return kKeys;
}

Bulletin parse_bulletin(const Bytes& bytes) {
    Bulletin bulletin;
    // Bytes after the first zero are dropped; with no zero byte the whole buffer becomes the text.
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    bulletin.text.assign(bytes.begin(), end);
    for (const BulletinKey& key : kKeys) {
        // The search includes =" after the name, so a bulletin holding WXJK1="abc" gives wxjk1 the
        // value abc.
        key.value(bulletin) = text_between(bulletin.text, std::string(key.name) + "=\"", "\"");
    }
    return bulletin;
}

BulletinVerdict bulletin_verdict(const Bulletin& bulletin) {
    if (bulletin.text.empty()) {
        return BulletinVerdict::maintenance;
    }
    return bulletin.wxjkbb == kProgramVersion ? BulletinVerdict::current
                                              : BulletinVerdict::update_offered;
}

const char* verdict_name(BulletinVerdict verdict) {
    switch (verdict) {
    case BulletinVerdict::maintenance:
        return "maintenance";
    case BulletinVerdict::update_offered:
        return "update offered";
    case BulletinVerdict::current:
        return "current";
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast.
    return "?";
}

Text bulletin_url(const EndpointSettings& endpoints) {
    return host_url(endpoints, "/RJconfig.txt");
}

Text official_picture_url(const EndpointSettings& endpoints) {
    return host_url(endpoints, "/weixin.jpg");
}

Bulletin fetch_bulletin(const EndpointSettings& endpoints, const std::atomic<bool>* cancel,
                        std::string* failure) {
    FileReadOptions options;
    options.max_bytes = kBulletinMaxBytes;
    options.cancel = cancel;
    options.ca_file = endpoints.ca_file;
    FileRead read = http_file_read(bulletin_url(endpoints), options);
    // Written whatever the outcome, so the caller sees exactly what the read reported.
    if (failure != nullptr) {
        *failure = read.failure;
    }
    // Whatever bytes came back are parsed; an empty buffer gives an empty text and so the
    // maintenance verdict.
    return parse_bulletin(read.bytes);
}

} // namespace qinghe
