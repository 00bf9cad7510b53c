// load_endpoint_file on any file content.

#include "fuzz_input.h"
#include "http/endpoint_settings.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace qinghe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("qinghe-fuzz-endpoints-" + std::to_string(::getpid()) + ".ini");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    EndpointSettings settings = default_endpoints();
    std::string error;
    const bool loaded = load_endpoint_file(path.string(), settings, error);
    fuzz::check(loaded == error.empty(), "an error comes exactly with a refusal");
    fuzz::check(error.find('\n') == std::string::npos, "the error is one line");
    return 0;
}
