// A settings file of any content read by the web client's endpoint keys.

#include "fuzz_input.h"
#include "http/endpoint_settings.h"
#include "util/ini_file.h"

#include <string_view>

using namespace qinghe;

// The whole input is the settings text, with no fields; the path is a fixed name handed to the
// parser together with the contents.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view contents(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::optional<IniFile> file = IniFile::parse(contents, "/fuzz/endpoints.ini", error);
    bool loaded = file.has_value();
    EndpointSettings settings = default_endpoints();
    if (loaded) {
        // && calls all_claimed only after read_endpoint_settings succeeds, so error holds at most
        // the first refusal's message.
        loaded = read_endpoint_settings(*file, settings, error) && file->all_claimed(error);
    }
    // A refusal at any of the three steps must leave a message, and acceptance must leave error
    // empty.
    fuzz::check(loaded == error.empty(), "an error comes exactly with a refusal");
    fuzz::check(error.find('\n') == std::string::npos, "the error is one line");
    fuzz::check(error.find('\x1B') == std::string::npos, "the error holds no escape character");
    std::size_t characters = 0;
    for (const char c : error) {
        // Counts UTF-8 characters rather than bytes: continuation bytes (top bits 10) add nothing,
        // so a two-byte "é" (C3 A9) counts as one.
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    fuzz::check(characters < 400, "the error is short");
    return 0;
}
