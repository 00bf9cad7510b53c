/*
 * Tests ConnectionTracker, which turns a sequence of request outcomes into reported connection
 * changes and a pause before the next try, and transport_outcome, which classifies an HttpReply. A
 * failure after success reports lost with a one-second pause. Each further failure doubles the
 * pause, capped at 30 seconds, and reports retrying, unless both the reason and the pause are
 * unchanged. The first success after failures reports restored and resets the pause to zero. A
 * no-reply outcome given to settle while a stop is already requested counts as no failure.
 */
#include "wechat/connection_state.h"
#include "wechat/request_outcome.h"

#include <gtest/gtest.h>
#include <optional>

namespace qinghe {
namespace {

using Kind = RequestOutcome::Kind;

// Unusable is the kind used here for replies that arrived but are bad, such as an HTTP error
// status.
RequestOutcome failure(const char* reason) {
    return RequestOutcome::failed(Kind::unusable, reason);
}

TEST(ConnectionTracker, ReportsLossGrowingPausesAndTheReturn) {
    struct Step {
        RequestOutcome outcome;
        std::optional<ConnectionChange> reported;
        // The pause expected after the step, in milliseconds; the reported change carries it in
        // seconds, doubling 1, 2, 4, 8, 16 and then capped at 30 rather than 32.
        long pause_ms;
    } steps[] = {
        {RequestOutcome::good(), std::nullopt, 0}, // good while good: nothing to say
        {failure("HTTP 500"), ConnectionChange{ConnectionState::lost, "HTTP 500", 1}, 1000},
        {failure("HTTP 500"), ConnectionChange{ConnectionState::retrying, "HTTP 500", 2}, 2000},
        {failure("HTTP 500"), ConnectionChange{ConnectionState::retrying, "HTTP 500", 4}, 4000},
        {failure("HTTP 500"), ConnectionChange{ConnectionState::retrying, "HTTP 500", 8}, 8000},
        {failure("HTTP 500"), ConnectionChange{ConnectionState::retrying, "HTTP 500", 16}, 16000},
        {failure("HTTP 500"), ConnectionChange{ConnectionState::retrying, "HTTP 500", 30}, 30000},
        {failure("HTTP 500"), std::nullopt, 30000}, // same reason, same pause: nothing new
        {RequestOutcome::failed(Kind::no_reply, "cannot connect"),
         ConnectionChange{ConnectionState::retrying, "cannot connect", 30}, 30000},
        {RequestOutcome::good(), ConnectionChange{ConnectionState::restored, "", 0}, 0},
        {RequestOutcome::good(), std::nullopt, 0},
        {failure("no sync key in the reply"),
         ConnectionChange{ConnectionState::lost, "no sync key in the reply", 1}, 1000},
    };
    ConnectionTracker tracker;
    int index = 0;
    for (const Step& step : steps) {
        // record returns an empty optional when there is nothing new to report, as in the first
        // good step and the repeated 30-second failure.
        EXPECT_EQ(tracker.record(step.outcome), step.reported) << "step " << index;
        EXPECT_EQ(tracker.pause().count(), step.pause_ms) << "step " << index;
        // failing() follows the latest outcome, so after restored the next failure starts again at
        // lost with one second.
        EXPECT_EQ(tracker.failing(), !step.outcome.usable()) << "step " << index;
        ++index;
    }
}

TEST(ConnectionTracker, ARequestCutShortByTheStopSignalIsNoFailure) {
    ConnectionTracker tracker;
    StopSignal stop;
    // The stop is requested before settle runs, so the aborted request is seen as cut short by the
    // stop.
    stop.request_stop();
    int reports = 0;
    // The callback counts reports so the test can show that settle made none.
    EXPECT_TRUE(tracker.settle(
        RequestOutcome::failed(Kind::no_reply, "Callback aborted"),
        [&](const ConnectionChange&) { ++reports; }, stop));
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(tracker.failing());
}

TEST(TransportOutcome, OnlyAWhole200ReplyIsUsableSoFar) {
    struct Case {
        bool received;
        int status;
        const char* error;
        bool too_large;
        Kind kind;
        const char* reason;
    } cases[] = {
        {true, 200, "", false, Kind::usable, ""},
        {true, 500, "", false, Kind::unusable, "HTTP 500"},
        {true, 404, "", false, Kind::unusable, "HTTP 404"},
        {true, 302, "", false, Kind::unusable, "HTTP 302"},
        {true, 200, "", true, Kind::unusable, "reply too large"},
        {false, 0, "", true, Kind::unusable, "reply too large"},
        {false, 0, "", false, Kind::no_reply, "no reply"},
        // Addresses, ports and times change from one try to the next; the reason does not.
        {false, 0,
         "Failed to connect to 127.0.0.1 port 4321 after 0 ms: Couldn't connect to server", false,
         Kind::no_reply, "cannot connect"},
        {false, 0, "Connection timed out after 15001 milliseconds", false, Kind::no_reply,
         "timed out"},
        {false, 0, "Could not resolve host: webpush.example", false, Kind::no_reply,
         "host not found"},
        {false, 0, "Recv failure: Connection reset by peer", false, Kind::no_reply,
         "connection reset"},
        {false, 0, "SSL certificate problem: unable to get local issuer certificate", false,
         Kind::no_reply, "certificate not trusted"},
        {false, 0, "Empty reply from server", false, Kind::no_reply, "empty reply"},
        // A head followed by a body that broke off is as good as no reply.
        {true, 200, "transfer closed with 10 bytes remaining to read", false, Kind::no_reply,
         "reply cut short"},
    };
    for (const Case& c : cases) {
        HttpReply reply;
        reply.received = c.received;
        reply.status = c.status;
        reply.error = c.error;
        reply.too_large = c.too_large;
        const RequestOutcome outcome = transport_outcome(reply);
        // too_large wins over status and received, and a received 200 with a transport error
        // counts as no reply. Error texts carrying addresses, ports or times are reduced to fixed
        // reasons, so repeated failures compare equal in the tracker.
        EXPECT_EQ(outcome.kind, c.kind) << c.status << " " << c.error;
        EXPECT_EQ(outcome.reason, c.reason) << c.status << " " << c.error;
    }
}

} // namespace
} // namespace qinghe
