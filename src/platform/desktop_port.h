#pragma once

#include "payments/payment_monitor.h"
#include "wechat/login_driver.h"

#include <QPointer>
#include <atomic>

namespace qinghe {

class DesktopProgram;

/// The login driver's and the payment monitor's way to the window. Both call it on their
/// worker thread; every call is handed to the UI thread as a queued call with its arguments
/// copied, so no worker ever touches a widget. Work that needs no widget (re-encoding the
/// avatar) is done here, on the worker, to keep the window responsive.
class DesktopPort : public LoginPort, public PaymentPort {
public:
    DesktopPort(DesktopProgram& program, WebSession& session, StopSignal& stop,
                PaymentBookSettings book);

    void show_qr_code(const Bytes& image, const Text& uuid) override;
    void set_title(const Text& title) override;
    void show_avatar(const Bytes& avatar) override;
    void login_refused(const Text& message) override;
    void connection_changed(const ConnectionChange& change) override;
    /// Runs the payment monitor on the driver's thread until the session ends or the program
    /// stops it.
    void start_monitoring() override;

    void logged_in(const Text& nick_name, const Text& bill_log) override;
    void payment_recorded(const RecordedPayment& payment) override;
    bool announcing() const override;
    void announce(const Text& text) override;

    /// Whether the login was confirmed, so the session holds credentials worth a logout.
    bool monitoring_started() const { return monitoring_started_.load(); }

private:
    /// Runs `call` on the UI thread, unless the program is gone by then.
    template <typename Call> void post(Call&& call);

    QPointer<DesktopProgram> program_;
    /// The program's mirror of the announce box, readable from the worker.
    const std::atomic<bool>& announce_;
    WebSession& session_;
    StopSignal& stop_;
    PaymentBookSettings book_;
    std::atomic<bool> monitoring_started_{false};
};

} // namespace qinghe
