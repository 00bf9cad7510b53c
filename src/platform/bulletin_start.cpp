/*
 * Runs the start's bulletin step. A worker thread fetches the bulletin and queues the result to
 * the UI thread, where bulletin_fetched chooses among maintenance (message, main window closed,
 * ended), an update offer, and passed. show_advertisements then fills captions and links at once
 * and starts a second worker that downloads the official-account picture and the advertisement
 * pictures one after another, queuing each to picture_fetched. Both workers share the atomic
 * cancel_ flag with the UI thread. Each queued handler returns early once the flag is set, and the
 * destructor joins both threads.
 */
#include "platform/bulletin_start.h"

#include "http/file_read.h"
#include "platform/connection_status.h"
#include "platform/feedback_window.h"
#include "platform/main_window.h"
#include "platform/message_box.h"
#include "platform/qt_text.h"
#include "platform/update_window.h"
#include "shell/event_log.h"
#include "util/codec.h"

#include <QMessageBox>
#include <QStringList>
#include <array>
#include <utility>
#include <vector>

namespace qinghe {

namespace {

const QString kMaintenanceText =
    QStringLiteral("软件服务器正在维护中，请稍后再使用软件，带来不便敬请谅解！");
const QString kUpdateText = QStringLiteral("有新的版本！是否马上更新？");
const QString kReadingStatus = QStringLiteral("正在读取服务器公告");

/// The index of the official account's picture among the downloads; 1 to 3 are the
/// advertisements.
constexpr int kOfficialPicture = 0;

// Converts the three GBK texts in order, so list entry i matches bulletin index i.
QStringList qstrings(const std::array<Text, 3>& texts) {
    QStringList list;
    for (const Text& text : texts) {
        list << to_qstring(text);
    }
    return list;
}

// Only for log lines: index 0 is the official account picture, and any other index n is
// "advertisement picture n".
std::string picture_name(int index) {
    return index == kOfficialPicture ? std::string("official account picture")
                                     : "advertisement picture " + std::to_string(index);
}

} // namespace

BulletinStart::BulletinStart(MainWindow& window, EndpointSettings endpoints, EventLog& log)
    : window_(window), endpoints_(std::move(endpoints)), log_(log) {}

BulletinStart::~BulletinStart() {
    // Cancel comes before the joins so that a fetch or read still running, which was handed
    // &cancel_, can give up instead of being waited out.
    cancel();
    join_workers();
    // The QPointer is null once the update window has closed and deleted itself
    // (WA_DeleteOnClose), so only a window still open is deleted here.
    if (update_window_ != nullptr) {
        // The program is going away for another reason: closing this window is no answer.
        disconnect(update_window_, nullptr, this, nullptr);
        delete update_window_.data();
    }
}

void BulletinStart::join_workers() {
    if (fetcher_.joinable()) {
        fetcher_.join();
    }
    if (downloader_.joinable()) {
        downloader_.join();
    }
}

void BulletinStart::cancel() {
    cancel_.store(true);
}

void BulletinStart::run() {
    window_.set_connection_status(kReadingStatus, ConnectionSeverity::waiting);
    // The thread is joined before this object goes, and a queued call to an object that is
    // gone is dropped with it.
    fetcher_ = std::thread([this] {
        std::string failure;
        Bulletin bulletin = fetch_bulletin(endpoints_, &cancel_, &failure);
        QMetaObject::invokeMethod(
            this,
            [this, bulletin = std::move(bulletin), failure = QString::fromStdString(failure)] {
                bulletin_fetched(bulletin, failure);
            },
            Qt::QueuedConnection);
    });
}

void BulletinStart::bulletin_fetched(const Bulletin& bulletin, const QString& failure) {
    // A cancel between the fetch and this queued call drops the result: no verdict, no dialog, no
    // signal.
    if (cancel_.load()) {
        return;
    }
    bulletin_ = bulletin;
    const BulletinVerdict verdict = bulletin_verdict(bulletin_);
    // Maintenance is decided before the version is logged, because there is no bulletin worth
    // logging then.
    if (verdict == BulletinVerdict::maintenance) {
        // An empty failure means the fetch gave no reason, and the log then calls it an empty
        // file.
        log_.write("bulletin: none (" +
                   (failure.isEmpty() ? std::string("empty file") : failure.toStdString()) +
                   "): the server is under maintenance");
        show_message(&window_, kMaintenanceText, MessageButtons::ok);
        // show_message has returned by now, and the program may have begun exiting meanwhile, so
        // the flag is read again before the window is closed.
        if (cancel_.load()) {
            return; // the program was asked to exit while the message was shown
        }
        close_main_window();
        log_.write("maintenance: the program ends");
        emit ended();
        return;
    }
    log_.write("bulletin: " + std::to_string(bulletin_.text.size()) + " bytes, version \"" +
               gbk_to_utf8(bulletin_.wxjkbb) + "\" (" + verdict_name(verdict) + ")");
    if (verdict == BulletinVerdict::update_offered) {
        offer_update();
        return;
    }
    emit passed();
}

void BulletinStart::close_main_window() {
    window_.allow_close();
    window_.close();
}

void BulletinStart::offer_update() {
    // Only Ok accepts; Cancel, or closing the box, counts as declining the update.
    const int answer = show_message(&window_, kUpdateText, MessageButtons::ok_cancel);
    if (cancel_.load()) {
        return; // the program was asked to exit while the question was shown
    }
    if (answer != QMessageBox::Ok) {
        log_.write("update declined: the program goes on");
        emit passed();
        return;
    }
    // The update window deletes itself on close, and its destroyed signal becomes ended, so ended
    // follows only when the user closes it. With the main window closed right after, it is the
    // only window left, and the program does not quit on its own because the last window closed.
    auto* update = new UpdateWindow();
    update->setAttribute(Qt::WA_DeleteOnClose);
    update->set_download_links(to_qstring(bulletin_.wxjk1), to_qstring(bulletin_.wxjk2));
    update_window_ = update;
    connect(update, &QObject::destroyed, this, [this] {
        log_.write("update window closed: the program ends");
        emit ended();
    });
    update->show();
    close_main_window();
    log_.write("update accepted: the update window is shown, the main window closed");
}

void BulletinStart::show_advertisements() {
    // Caption slots 1 to 3 take wxjkwzgg[0] to wxjkwzgg[2].
    for (int i = 0; i < 3; ++i) {
        window_.set_advertisement_caption(i + 1, to_qstring(bulletin_.wxjkwzgg[i]));
    }
    window_.set_advertisement_links(qstrings(bulletin_.wxjkwzgglj), qstrings(bulletin_.wxjktpgglj));
    window_.feedback_window().set_official_account(to_qstring(bulletin_.dyzh));

    // Captions and links are refreshed on every call, but a second call starts no second download
    // thread.
    if (downloader_.joinable()) {
        return; // the pictures are fetched once per start
    }
    // Downloads one after the other, each bounded by the file read's time limit.
    std::vector<std::pair<int, Text>> pictures{
        {kOfficialPicture, official_picture_url(endpoints_)}};
    for (int i = 0; i < 3; ++i) {
        if (!bulletin_.wxjktpgg[i].empty()) {
            pictures.emplace_back(i + 1, bulletin_.wxjktpgg[i]);
        }
    }
    downloader_ = std::thread([this, pictures = std::move(pictures)] {
        for (const auto& [index, url] : pictures) {
            // Checked between downloads; the read itself also gets the flag, so it can stop in the
            // middle.
            if (cancel_.load()) {
                return;
            }
            FileReadOptions options;
            options.max_bytes = kPictureMaxBytes;
            options.cancel = &cancel_;
            options.ca_file = endpoints_.ca_file;
            FileRead read = http_file_read(url, options);
            // The bytes are copied even when the read failed; picture_fetched looks at the failure
            // before it uses them.
            QByteArray image(reinterpret_cast<const char*>(read.bytes.data()),
                             static_cast<qsizetype>(read.bytes.size()));
            QMetaObject::invokeMethod(
                this,
                [this, index, image = std::move(image),
                 failure = QString::fromStdString(read.failure)] {
                    picture_fetched(index, image, failure);
                },
                Qt::QueuedConnection);
        }
    });
}

void BulletinStart::picture_fetched(int index, const QByteArray& image, const QString& failure) {
    // Pictures still queued when the program cancels are dropped here.
    if (cancel_.load()) {
        return;
    }
    const std::string name = picture_name(index);
    if (!failure.isEmpty()) {
        log_.write(name + " not shown (" + failure.toStdString() + "): the built-in one stays");
        return;
    }
    // Index 0 goes to the feedback window, and any other index to that advertisement slot. Each
    // setter reports whether the bytes made a picture.
    const bool shown = index == kOfficialPicture
                           ? window_.feedback_window().set_official_picture(image)
                           : window_.set_advertisement_picture(index, image);
    if (shown) {
        log_.write(name + " shown (" + std::to_string(image.size()) + " bytes)");
    } else {
        log_.write(name + " not shown (not a picture): the built-in one stays");
    }
}

} // namespace qinghe
