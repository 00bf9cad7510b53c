#include "platform/desktop_port.h"

#include "platform/desktop_program.h"
#include "platform/qt_text.h"
#include "shell/image_conversion.h"

#include <QByteArray>
#include <QMetaObject>

namespace qinghe {

namespace {

QByteArray to_byte_array(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

} // namespace

DesktopPort::DesktopPort(DesktopProgram& program, WebSession& session, StopSignal& stop,
                         PaymentBookSettings book)
    : program_(&program), announce_(program.announce_flag()), session_(session), stop_(stop),
      book_(std::move(book)) {}

template <typename Call> void DesktopPort::post(Call&& call) {
    DesktopProgram* program = program_.data();
    if (program == nullptr) {
        return;
    }
    // The program object is the call's context: a call still queued when it is destroyed is
    // dropped, never run on a dead object.
    QMetaObject::invokeMethod(
        program, [program, call = std::forward<Call>(call)] { call(*program); },
        Qt::QueuedConnection);
}

void DesktopPort::show_qr_code(const Bytes& image, const Text& uuid) {
    post([image = to_byte_array(image), uuid = to_qstring(uuid)](DesktopProgram& program) {
        program.qr_code_shown(image, uuid);
    });
}

void DesktopPort::set_title(const Text& title) {
    post([title = to_qstring(title)](DesktopProgram& program) { program.title_set(title); });
}

void DesktopPort::show_avatar(const Bytes& avatar) {
    // Re-encoded to JPEG before it is shown; when that fails the bytes are shown as they came.
    Bytes shown = avatar;
    convert_image(shown, image_format_jpeg, Text(), shown, false);
    post([image = to_byte_array(shown)](DesktopProgram& program) { program.scanned(image); });
}

void DesktopPort::login_refused(const Text& message) {
    post([message = to_qstring(message)](DesktopProgram& program) {
        program.login_was_refused(message);
    });
}

void DesktopPort::connection_changed(const ConnectionChange& change) {
    post([change](DesktopProgram& program) { program.connection_reported(change); });
}

void DesktopPort::start_monitoring() {
    monitoring_started_.store(true);
    const MonitorEnd end = run_payment_monitor(session_, *this, stop_, book_);
    post([end](DesktopProgram& program) { program.monitoring_ended(end); });
}

void DesktopPort::logged_in(const Text& nick_name, const Text& bill_log) {
    post([nick_name = to_qstring(nick_name), bill_log = to_qstring(bill_log)](
             DesktopProgram& program) { program.logged_in(nick_name, bill_log); });
}

void DesktopPort::payment_recorded(const RecordedPayment& payment) {
    post([payment](DesktopProgram& program) { program.payment_recorded(payment); });
}

bool DesktopPort::announcing() const {
    return announce_.load();
}

void DesktopPort::announce(const Text& text) {
    // The announcer queues it and returns at once: the monitor never waits for the audio.
    post([text = to_qstring(text)](DesktopProgram& program) { program.announce_payment(text); });
}

} // namespace qinghe
