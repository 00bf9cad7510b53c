/*
 * Connects the session monitor to the window: at login it opens the account's payment book and
 * hands the day's bill log to the window, and it turns each message batch into records and
 * announcements. run_payment_monitor builds the book and this adapter and runs the session monitor
 * on the calling thread until it ends.
 */
#include "payments/payment_monitor.h"

#include <utility>

namespace qinghe {

PaymentMonitor::PaymentMonitor(PaymentBook& book, PaymentPort& port) : book_(book), port_(port) {}

void PaymentMonitor::logged_in(const Text& nick_name, const Text& /*user_name*/) {
    const Text bill_log = book_.open(nick_name);
    port_.logged_in(nick_name, bill_log);
}

void PaymentMonitor::messages_received(const std::vector<WebMessage>& messages) {
    for (const WebMessage& message : messages) {
        const auto notice = recognise_payment(message);
        if (!notice) {
            continue;
        }
        const auto payment = book_.record(*notice);
        // A notice the book already holds, from this run or from the day's log, is neither
        // reported nor announced.
        if (!payment) {
            continue;
        }
        port_.payment_recorded(*payment);
        // The announce box is read for each payment, so a change applies from the next one.
        if (port_.announcing()) {
            port_.announce(announcement_text(notice->amount));
        }
    }
}

void PaymentMonitor::connection_changed(const ConnectionChange& change) {
    port_.connection_changed(change);
}

MonitorEnd run_payment_monitor(WebSession& session, PaymentPort& port, StopSignal& stop,
                               PaymentBookSettings settings) {
    PaymentBook book(std::move(settings));
    PaymentMonitor payments(book, port);
    SessionMonitor monitor(session, payments, stop);
    return monitor.run();
}

} // namespace qinghe
