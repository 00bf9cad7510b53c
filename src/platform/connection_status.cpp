#include "platform/connection_status.h"

#include "platform/qt_text.h"

namespace qinghe {

StatusLine connection_status(const ConnectionChange& change) {
    if (change.state == ConnectionState::restored) {
        return {QStringLiteral("连接已恢复"), StatusTone::ok};
    }
    const QString reason = to_qstring(change.reason);
    return {QStringLiteral("连接中断（%1），%2 秒后重试")
                .arg(reason.isEmpty() ? QStringLiteral("无回应") : reason)
                .arg(change.retry_in),
            StatusTone::problem};
}

StatusLine waiting_for_scan_status() {
    return {QStringLiteral("请用微信扫描二维码登录"), StatusTone::waiting};
}

StatusLine scanned_status() {
    return {QStringLiteral("已扫码，请在手机上确认登录"), StatusTone::waiting};
}

StatusLine connected_status() {
    return {QStringLiteral("已连接，正在等待收款"), StatusTone::ok};
}

StatusLine login_refused_status(const QString& message) {
    return {message.isEmpty() ? QStringLiteral("登录被拒绝，请重新扫码")
                              : QStringLiteral("登录被拒绝（%1），请重新扫码").arg(message),
            StatusTone::problem};
}

StatusLine dropped_status() {
    return {QStringLiteral("已掉线，收不到收款通知"), StatusTone::problem};
}

} // namespace qinghe
