/*
 * Posts one named command with JSON arguments to a simulator's control URL. Every failure, from
 * setting up libcurl to an unreadable reply, becomes the same {"ok": false, "error": ...} object,
 * which command_succeeded then reads as false.
 */
#include "sim_control.h"

#include <curl/curl.h>
#include <memory>

namespace qinghe::bench {

namespace {

using Json = nlohmann::json;

// libcurl write callback: appends each chunk to the std::string given as CURLOPT_WRITEDATA and
// returns the full byte count, since returning less makes libcurl abort the transfer.
std::size_t append_to(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

Json failure(const std::string& error) {
    return Json{{"ok", false}, {"error", error}};
}

} // namespace

Json sim_command(const std::string& control_url, const std::string& name, const Json& args) {
    const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        return failure("curl_easy_init failed");
    }
    const std::string url = control_url + "/" + name;
    const std::string body = args.dump();
    std::string reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // With this option libcurl keeps its 30-second timeout without using signals.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    // An explicit size, so the body is not measured with strlen; libcurl reads the body through
    // this pointer, so body must stay alive until curl_easy_perform returns.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_to);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    const CURLcode code = curl_easy_perform(curl.get());
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
        return failure(std::string("no answer from the simulator: ") + curl_easy_strerror(code));
    }
    // Parsing with exceptions off gives a discarded value for bad JSON. A valid reply that is not
    // an object, such as a bare number, is also a failure.
    Json parsed = Json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return failure("not a JSON object: " + reply);
    }
    return parsed;
}

// Only a boolean true counts, so a missing "ok", "ok": 1 or "ok": "true" all give false.
bool command_succeeded(const Json& reply) {
    const auto it = reply.find("ok");
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

} // namespace qinghe::bench
