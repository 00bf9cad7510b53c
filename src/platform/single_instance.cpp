#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

namespace qinghe {

namespace {

const QByteArray show_request = "show\n";
const QByteArray show_answer = "shown\n";

} // namespace

SingleInstance::SingleInstance(const QString& data_folder, QObject* parent)
    : QObject(parent), server_name_(server_name(data_folder)),
      lock_(QDir(data_folder).filePath(QStringLiteral("qinghe.lock"))) {
    // Only a lock whose process is gone is stale, however old it is.
    lock_.setStaleLockTime(0);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::answer_next);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::server_name(const QString& data_folder) {
    const QByteArray folder = QDir(data_folder).absolutePath().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(folder, QCryptographicHash::Sha256);
    return QStringLiteral("qinghe-") + QString::fromLatin1(digest.toHex().left(24));
}

bool SingleInstance::acquire(int wait_ms) {
    if (!lock_.tryLock(wait_ms)) {
        return false;
    }
    // A socket left by a copy that crashed would stop the listening; the lock says it is ours.
    QLocalServer::removeServer(server_name_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(server_name_);
    return true;
}

bool SingleInstance::ask_running_to_show(int timeout_ms) const {
    QLocalSocket socket;
    socket.connectToServer(server_name_);
    if (!socket.waitForConnected(timeout_ms)) {
        return false;
    }
    socket.write(show_request);
    if (!socket.waitForBytesWritten(timeout_ms)) {
        return false;
    }
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() < 64 && socket.waitForReadyRead(timeout_ms)) {
        answer += socket.readAll();
    }
    return answer == show_answer;
}

void SingleInstance::answer_next() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Anyone of this user may connect: read a little, and only the one request.
            if (socket->bytesAvailable() < show_request.size()) {
                return; // the rest is on its way
            }
            const QByteArray request = socket->read(show_request.size());
            if (request == show_request) {
                emit show_requested();
                socket->write(show_answer);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

} // namespace qinghe
