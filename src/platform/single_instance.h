#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

namespace qinghe {

/// One program per data folder. Two copies on the same folder would log the same account in
/// twice; the service then drops the first session, and the two would restart each other for
/// ever and record payments twice. The first copy holds a lock file in the folder and listens
/// on a local socket named after it; a second copy asks the first to show its window and ends.
/// A lock left by a copy that crashed is taken over (the lock names its process, which is gone).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& data_folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Takes the folder's lock, waiting up to `wait_ms` for another copy to let it go; false
    /// when another running copy holds it.
    bool acquire(int wait_ms = 0);
    /// Asks the copy that holds the lock to show its window; true when it answered.
    bool ask_running_to_show(int timeout_ms = 3000) const;

    /// The local socket's name for a folder.
    static QString server_name(const QString& data_folder);

signals:
    /// Another copy was started on this folder: the user wants to see the window.
    void show_requested();

private:
    void answer_next();

    QString server_name_;
    QLockFile lock_;
    QLocalServer server_;
};

} // namespace qinghe
