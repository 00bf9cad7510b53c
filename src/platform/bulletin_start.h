#pragma once

#include "http/endpoint_settings.h"
#include "shell/bulletin.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <thread>

namespace qinghe {

class EventLog;
class MainWindow;
class UpdateWindow;

/// The bulletin's part of the start: reads the maker's bulletin on a worker thread, then, on
/// the UI thread, ends the program when the server is under maintenance, offers a new version,
/// and once start-up goes on shows the advertisements and the official account. Pictures are
/// downloaded in the background; the window never waits for the network.
class BulletinStart : public QObject {
    Q_OBJECT
public:
    BulletinStart(MainWindow& window, EndpointSettings endpoints, EventLog& log);
    /// Abandons the downloads in flight and waits for their threads; an update window still
    /// open is closed without ending the program.
    ~BulletinStart() override;

    /// Starts reading the bulletin. Later, on the UI thread, exactly one of: `passed` (the
    /// version is current, or the user declined the update), or `ended` (maintenance: after the
    /// message, with the main window closed; update accepted: once the update window closes).
    void run();
    /// The captions and links of the advertisements and the official account, at once; the
    /// advertisement pictures and the official account's picture as they arrive.
    void show_advertisements();
    /// Stops everything: downloads are abandoned and no signal follows.
    void cancel();

    /// The bulletin as read (empty before it arrived).
    const Bulletin& bulletin() const { return bulletin_; }

signals:
    void passed();
    void ended();

private:
    void bulletin_fetched(const Bulletin& bulletin, const QString& failure);
    void close_main_window();
    void offer_update();
    void picture_fetched(int index, const QByteArray& image, const QString& failure);
    void join_workers();

    MainWindow& window_;
    EndpointSettings endpoints_;
    EventLog& log_;
    Bulletin bulletin_;
    QPointer<UpdateWindow> update_window_;
    std::atomic<bool> cancel_{false};
    std::thread fetcher_;
    std::thread downloader_;
};

} // namespace qinghe
