/*
 * Builds the list of misbehaviours a hostile run meets, each a pair of callbacks that start and
 * end one fault. A fault is set in one of two ways. One is to send the simulator a "fault" command
 * naming a role and a kind, which a single "clear" ends. The other is to script the reply of a
 * FaultyHost in front of the login or push host, which its `behave` ends. Scenarios before the
 * login come first in the list. Those whose fault only a request's time limit reveals ask for a
 * stretch past that limit.
 */
#include "hostile_scenarios.h"

#include "sim_control.h"

namespace qinghe::bench {

namespace {

using Json = nlohmann::json;
using test::FaultyHost;
using test::RecordedRequest;
using test::ScriptedReply;

// A session request gives up after 60 s; a misbehaviour that only that limit reveals is watched
// for a little longer.
constexpr double request_limit_s = 60;
// 65 s: one whole request time limit plus a 5 s margin, used as the least stretch of every fault
// that only that limit reveals.
constexpr double past_request_limit_s = request_limit_s + 5;

// The sync-check body that the scenario descriptions call "nothing new"; the next one is the body
// they call "messages wait".
const std::string nothing_new = "window.synccheck={retcode:\"0\",selector:\"0\"}";
const std::string messages_wait = "window.synccheck={retcode:\"0\",selector:\"2\"}";

// True only when `command_succeeded` accepts the simulator's reply, so a refused fault makes
// `misbehave` report false.
bool sim_fault(const HostileStage& stage, const Json& args) {
    return command_succeeded(stage.sim.command("fault", args));
}

bool clear_sim_faults(const HostileStage& stage) {
    // One "clear" ends whatever fault the simulator holds, so every scenario set through
    // `sim_fault` shares this as its `behave`.
    return sim_fault(stage, {{"clear", true}});
}

// The push host answers every sync check at once with `reply`.
std::function<bool(const HostileStage&)> push_answers(std::function<ScriptedReply()> reply) {
    // The reply maker is moved into the outer callback and copied into the per-request one, so
    // every request gets a freshly built reply. The push host gives no failure here, hence the
    // constant true.
    return [reply = std::move(reply)](const HostileStage& stage) {
        stage.push_host.misbehave([reply](const RecordedRequest&) { return reply(); });
        return true;
    };
}

// Undoes a `push_answers` misbehaviour; the two are always paired below.
bool push_behaves(const HostileStage& stage) {
    stage.push_host.behave();
    return true;
}

// A 200 reply typed as JavaScript, shaped like a real sync-check answer.
ScriptedReply check_reply(const std::string& body) {
    return test::make_reply("HTTP/1.1 200 OK", {"Content-Type: text/javascript"}, body);
}

// The real reply of the host behind `host`, padded with spaces to `size` bytes and dripped two
// bytes a second: longer than any request's time limit allows.
ScriptedReply dripped(FaultyHost& host, const RecordedRequest& request, std::size_t size) {
    // The request is forwarded to the real host; when no reply comes back, the connection is hung
    // up instead of dripped.
    const auto real = host.pass_on(request);
    if (!real) {
        return test::hang_up();
    }
    std::string body = real->body;
    // Padding only grows the body. With size 400 and a real body of 120 bytes, 280 spaces are
    // added, while a longer body is kept whole. At 2 bytes a second, 400 bytes take 200 s, far
    // past the 60 s request limit.
    body.resize(std::max(size, body.size()), ' ');
    return test::drip_reply("HTTP/1.1 200 OK", {"Content-Type: " + real->content_type},
                            std::move(body), 2, std::chrono::seconds(1));
}

} // namespace

// Keep `before_login` entries ahead of the logged-in ones, since the header promises that order.
// `held_after_s` is not among the braced fields, so it stays 0 unless set afterwards.
std::vector<HostileScenario> hostile_scenarios() {
    std::vector<HostileScenario> list;

    // Before the login.
    list.push_back({"login-500",
                    "the login host answers 500 at once (the program starts meanwhile)",
                    Phase::before_login, true, "login host", 0,
                    [](const HostileStage& s) {
                        // A 500 at once needs no long stretch, so the least stretch is 0. The
                        // program starts while this fault holds, so its first login requests meet
                        // it.
                        return sim_fault(s, {{"role", "login_host"}, {"status", 500}});
                    },
                    clear_sim_faults});
    // Only requests to "/jslogin" are dripped; the login host's other paths pass untouched.
    list.push_back(
        {"jslogin-drip", "the login id (jslogin) drips 2 bytes a second, 400 bytes in all",
         Phase::before_login, true, "login host", past_request_limit_s,
         [](const HostileStage& s) {
             // The reply callback keeps a reference to the stage's login host, so that host must
             // outlive the misbehaviour.
             FaultyHost& host = s.login_host;
             host.misbehave([&host](const RecordedRequest& r) { return dripped(host, r, 400); },
                            FaultyHost::every, "/jslogin");
             // The code showing expires, so that the program asks for a new one.
             return s.sim.expire();
         },
         [](const HostileStage& s) {
             // This fault lives in the FaultyHost, not in the simulator, so it is ended with the
             // host's own `behave` rather than `clear_sim_faults`.
             s.login_host.behave();
             return true;
         }});

    // Logged in.
    list.push_back({"idle", "no fault: the reference, sync checks held 25 s", Phase::logged_in,
                    false, "push host", 0, [](const HostileStage&) { return true; },
                    [](const HostileStage&) { return true; }});
    // "primary_push_host" is the simulator role the next three push faults also target.
    list.push_back({"push-500", "the push host answers 500 at once", Phase::logged_in, true,
                    "push host", 0,
                    [](const HostileStage& s) {
                        return sim_fault(s, {{"role", "primary_push_host"}, {"status", 500}});
                    },
                    clear_sim_faults});
    list.push_back({"push-garbage", "the push host answers an HTML page at once", Phase::logged_in,
                    true, "push host", 0,
                    [](const HostileStage& s) {
                        return sim_fault(s, {{"role", "primary_push_host"}, {"garbage", true}});
                    },
                    clear_sim_faults});
    // The requests are counted at the web host because the fault is on its "webwxsync" path, while
    // the push host still reports that messages wait.
    list.push_back(
        {"sync-no-sync-key", "the sync check says messages wait, the sync reply has no sync key",
         Phase::logged_in, true, "web host", 0,
         [](const HostileStage& s) {
             return sim_fault(
                 s, {{"role", "primary_web_host"}, {"no_sync_key", true}, {"path", "webwxsync"}});
         },
         clear_sim_faults});
    // This scenario and the next are usable (`unusable` false): each reply is valid, and answering
    // at once only turns a held check into an instant one, which the program must not answer by
    // asking in a tight loop.
    list.push_back({"check-selector-0", "the sync check answers \"nothing new\" at once",
                    Phase::logged_in, false, "push host", 0,
                    push_answers([] { return check_reply(nothing_new); }), push_behaves});
    list.push_back({"check-selector-2",
                    "the sync check answers \"messages wait\" at once, every sync good and empty",
                    Phase::logged_in, false, "push host", 0,
                    push_answers([] { return check_reply(messages_wait); }), push_behaves});
    // The simulator's black hole answers the requests it held once cleared, so `held_after_s`
    // stays 0 here.
    list.push_back({"push-black-hole",
                    "the push host takes each request and never answers; behaving again, it "
                    "answers the requests it holds",
                    Phase::logged_in, true, "push host", past_request_limit_s,
                    [](const HostileStage& s) {
                        return sim_fault(s, {{"role", "primary_push_host"}, {"black_hole", true}});
                    },
                    clear_sim_faults});
    // The FaultyHost's black hole keeps the requests it took unanswered even after `push_behaves`.
    list.push_back({"push-black-hole-kept",
                    "the push host takes each request and never answers; the requests it holds "
                    "stay unanswered after it behaves again, as on a path that went dead",
                    Phase::logged_in, true, "push host", past_request_limit_s,
                    push_answers([] { return test::black_hole(); }), push_behaves});
    // Set through `list.back()` because the braced initializer stops before this field. It means
    // recovery may lag by up to the 60 s request limit.
    list.back().held_after_s = request_limit_s;
    // Counted as "nothing listening" because while refused there is no server to record requests.
    list.push_back({"push-refused", "nothing listens on the push host's port", Phase::logged_in,
                    true, "nothing listening", 0,
                    [](const HostileStage& s) {
                        s.push_host.refuse();
                        return true;
                    },
                    [](const HostileStage& s) {
                        s.push_host.listen_again();
                        return true;
                    }});
    // 200ull << 20 is 209 715 200 bytes; the `ull` keeps the shift in 64 bits.
    list.push_back({"push-200mb", "the push host answers 200 MB that look like a sync check",
                    Phase::logged_in, true, "push host", 0, push_answers([] {
                        return test::huge_reply("HTTP/1.1 200 OK",
                                                {"Content-Type: text/javascript"}, 200ull << 20,
                                                test::repeating("retcode:\"0\","));
                    }),
                    push_behaves});
    list.push_back({"push-200mb-unannounced",
                    "the push host streams 200 MB without a Content-Length, then closes",
                    Phase::logged_in, true, "push host", 0, push_answers([] {
                        ScriptedReply reply;
                        // There is no Content-Length and the connection is marked close, so the
                        // end of the 200 MiB body is told only by the close after `stream_size`
                        // bytes.
                        reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\n"
                                    "Connection: close\r\n\r\n";
                        reply.stream_size = 200ull << 20;
                        reply.source = test::repeating("retcode:\"0\",");
                        reply.close = true;
                        return reply;
                    }),
                    push_behaves});
    list.push_back({"push-drip", "the push host drips a 4 KiB sync check 2 bytes a second",
                    Phase::logged_in, true, "push host", past_request_limit_s, push_answers([] {
                        std::string body = nothing_new;
                        // 4096 bytes at 2 bytes a second take 2048 s, so the 60 s limit ends every
                        // such request first.
                        body.resize(4096, ' ');
                        return test::drip_reply("HTTP/1.1 200 OK",
                                                {"Content-Type: text/javascript"}, std::move(body),
                                                2, std::chrono::seconds(1));
                    }),
                    push_behaves});
    // A valid "nothing new" body after 10 000 Set-Cookie lines, so it is marked usable.
    list.push_back({"push-cookie-flood",
                    "the push host answers \"nothing new\" at once after 10 000 Set-Cookie lines",
                    Phase::logged_in, false, "push host", 0,
                    push_answers([] { return test::header_flood(10000, nothing_new); }),
                    push_behaves});
    return list;
}

} // namespace qinghe::bench
