#include "platform/connection_status.h"

#include "platform/qt_text.h"

namespace qinghe {

StatusLine connection_status(const ConnectionChange& change) {
    if (change.state == ConnectionState::restored) {
        return {QStringLiteral("连接已恢复"), ConnectionSeverity::ok};
    }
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

} // namespace qinghe
