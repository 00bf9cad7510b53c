// CPU cost of the request functions against loopback servers. The CPU column is the calling
// thread's own time: the servers run on threads of their own.

#include "http/http_request.h"
#include "support/https_server.h"
#include "support/recording_server.h"

#include <benchmark/benchmark.h>

namespace qinghe {
namespace {

// One HTTPS request with certificate checks against the system store and an extra bundle:
// the handshake, the trust store and the request functions' own work.
void https_request(benchmark::State& state) {
    test::HttpsServer server;
    if (!server.ready()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    HttpVisitOptions options;
    options.ca_file = server.ca_file();
    const std::string url = server.url("/bench");
    for (auto _ : state) {
        const HttpReply reply = http_visit(url, options);
        if (!reply.complete()) {
            state.SkipWithError(reply.error.c_str());
            return;
        }
    }
}
BENCHMARK(https_request)->Unit(benchmark::kMillisecond)->Iterations(50);

// The same over plain HTTP: what is left without TLS.
void http_request(benchmark::State& state) {
    test::RecordingServer server(
        [](const test::RecordedRequest&) { return test::make_reply("HTTP/1.1 200 OK", {}, "ok"); });
    const std::string url = server.url("/bench");
    for (auto _ : state) {
        const HttpReply reply = http_visit(url);
        if (!reply.complete()) {
            state.SkipWithError(reply.error.c_str());
            return;
        }
    }
}
BENCHMARK(http_request)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
} // namespace qinghe

BENCHMARK_MAIN();
