#pragma once

#include "payments/payment_book.h"
#include "util/stop_signal.h"
#include "util/text.h"
#include "wechat/connection_state.h"
#include "wechat/session_monitor.h"
#include "wechat/web_session.h"

#include <vector>

namespace qinghe {

/// What the payment monitor tells the window. Calls come from the monitoring thread, one at a
/// time; a window implementation hands them to its UI thread, copying the arguments.
class PaymentPort {
public:
    virtual ~PaymentPort() = default;
    /// The account has logged in: its nickname and today's bill log as it was on the disk.
    virtual void logged_in(const Text& nick_name, const Text& bill_log) = 0;
    /// A new payment has been recorded (see `PaymentBook::record` for what a failed file write
    /// asks of the window).
    virtual void payment_recorded(const RecordedPayment& payment) = 0;
    /// Whether payments are to be announced now: the announce box, read from this thread.
    virtual bool announcing() const = 0;
    /// Speaks `text`; must not wait for the audio, so that the next payment is not held up.
    virtual void announce(const Text& text) = 0;
    /// The servers stopped answering usably, still do not, or answer again.
    virtual void connection_changed(const ConnectionChange& change) = 0;
};

/// Between the session monitor and the window: opens the account's payment book at the login
/// and turns every payment notice into a record and, while announcing, an announcement.
class PaymentMonitor : public MonitorPort {
public:
    PaymentMonitor(PaymentBook& book, PaymentPort& port);

    void logged_in(const Text& nick_name, const Text& user_name) override;
    /// Each message in order: recognised, recorded once, reported, announced.
    void messages_received(const std::vector<WebMessage>& messages) override;
    void connection_changed(const ConnectionChange& change) override;

private:
    PaymentBook& book_;
    PaymentPort& port_;
};

/// Watches a session that holds its login credentials for payments on the calling thread,
/// with a payment book made from `settings`, until the session drops or `stop` is raised.
MonitorEnd run_payment_monitor(WebSession& session, PaymentPort& port, StopSignal& stop,
                               PaymentBookSettings settings);

} // namespace qinghe
