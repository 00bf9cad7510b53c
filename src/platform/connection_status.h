#pragma once

#include "wechat/connection_state.h"

#include <QDateTime>
#include <QString>

namespace qinghe {

/// How a status line should look: all is well, the program waits for the user, or payments
/// cannot arrive.
enum class ConnectionSeverity { ok, waiting, problem };

/// One line of the main window's connection status.
struct StatusLine {
    QString text;
    ConnectionSeverity severity = ConnectionSeverity::waiting;

    bool operator==(const StatusLine&) const = default;
};

/// The status line for a change of the connection the login driver or the monitor reported.
StatusLine connection_status(const ConnectionChange& change);

/// Status lines of the login's steps.
StatusLine waiting_for_scan_status();
StatusLine scanned_status();
StatusLine connected_status();
StatusLine login_refused_status(const QString& message);
StatusLine dropped_status();
/// The restart after a drop could not be started: the user has to start the program again.
StatusLine restart_failed_status();

/// The window title after the server ended the session: "已掉线！！！！！", the date and the time
/// in Chinese, with trailing zero parts of the time left out ("2018年5月23日14时5分").
QString dropped_title(const QDateTime& when);

} // namespace qinghe
