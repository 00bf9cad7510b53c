/*
 * Turns connection and login events into the main window's status lines, each a Chinese text with
 * a severity, and builds the window title shown after the server ends the session. Every function
 * builds its result from its arguments alone and keeps no state.
 */
#include "platform/connection_status.h"

#include "platform/qt_text.h"

namespace qinghe {

StatusLine connection_status(const ConnectionChange& change) {
    if (change.state == ConnectionState::restored) {
        return {QStringLiteral("连接已恢复"), ConnectionSeverity::ok};
    }
    // An empty reason is shown as a fixed placeholder, and retry_in fills the seconds. A change
    // with no reason and retry_in 30 therefore reads as the placeholder and "30 秒后重试", with
    // severity problem.
    const QString reason = to_qstring(change.reason);
    return {QStringLiteral("连接中断（%1），%2 秒后重试")
                .arg(reason.isEmpty() ? QStringLiteral("无回应") : reason)
                .arg(change.retry_in),
            ConnectionSeverity::problem};
}

StatusLine waiting_for_scan_status() {
    return {QStringLiteral("请用微信扫描二维码登录"), ConnectionSeverity::waiting};
}

StatusLine scanned_status() {
    return {QStringLiteral("已扫码，请在手机上确认登录"), ConnectionSeverity::waiting};
}

StatusLine connected_status() {
    return {QStringLiteral("已连接，正在等待收款"), ConnectionSeverity::ok};
}

StatusLine login_refused_status(const QString& message) {
    return {message.isEmpty() ? QStringLiteral("登录被拒绝，请重新扫码")
                              : QStringLiteral("登录被拒绝（%1），请重新扫码").arg(message),
            ConnectionSeverity::problem};
}

StatusLine dropped_status() {
    return {QStringLiteral("已掉线，收不到收款通知"), ConnectionSeverity::problem};
}

StatusLine restart_failed_status() {
    return {QStringLiteral("已掉线，自动重启失败，请重新启动本程序"), ConnectionSeverity::problem};
}

QString dropped_title(const QDateTime& when) {
    const QDate date = when.date();
    const QTime time = when.time();
    QString text = QStringLiteral("已掉线！！！！！%1年%2月%3日%4时")
                       .arg(date.year())
                       .arg(date.month())
                       .arg(date.day())
                       .arg(time.hour());
    // Minutes are written when the minutes or the seconds are non-zero, and seconds only when they
    // are non-zero. At 14:05:00 the title ends at "14时5分", at 14:00:07 it ends "14时0分7秒", and at
    // 14:00:00 it ends at "14时".
    if (time.minute() != 0 || time.second() != 0) {
        text += QStringLiteral("%1分").arg(time.minute());
    }
    if (time.second() != 0) {
        text += QStringLiteral("%1秒").arg(time.second());
    }
    return text;
}

} // namespace qinghe
