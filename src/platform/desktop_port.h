#pragma once

#include "wechat/login_driver.h"
#include "wechat/session_monitor.h"

#include <QPointer>
#include <atomic>

namespace qinghe {

class DesktopProgram;

/// The login driver's and the monitor's way to the window. Both call it on their worker
/// thread; every call is handed to the UI thread as a queued call with its arguments copied,
/// so no worker ever touches a widget. Work that needs no widget (re-encoding the avatar) is
/// done here, on the worker, to keep the window responsive.
class DesktopPort : public LoginPort, public MonitorPort {
public:
    DesktopPort(DesktopProgram& program, WebSession& session, StopSignal& stop);

    void show_qr_code(const Bytes& image, const Text& uuid) override;
    void set_title(const Text& title) override;
    void show_avatar(const Bytes& avatar) override;
    void login_refused(const Text& message) override;
    void connection_changed(const ConnectionChange& change) override;
    void start_monitoring() override;

    void logged_in(const Text& nick_name, const Text& user_name) override;
    void messages_received(const std::vector<WebMessage>& messages) override;

    /// Whether the login was confirmed, so the session holds credentials worth a logout.
    bool monitoring_started() const { return monitoring_started_.load(); }

private:
    /// Runs `call` on the UI thread, unless the program is gone by then.
    template <typename Call> void post(Call&& call);

    QPointer<DesktopProgram> program_;
    WebSession& session_;
    StopSignal& stop_;
    std::atomic<bool> monitoring_started_{false};
};

} // namespace qinghe
