#include "instance_link.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::platform {

namespace {

// A 0700 folder owned by this user; refused when it exists with another owner or wider rights
// that cannot be narrowed.
bool ensurePrivateFolder(const QString& folder, QString* error) {
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = QStringLiteral("cannot create %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    if (st.st_uid != ::getuid()) {
        if (error) *error = QStringLiteral("%1 belongs to another user").arg(folder);
        return false;
    }
    if ((st.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        if (error) *error = QStringLiteral("cannot make %1 private").arg(folder);
        return false;
    }
    return true;
}

QString exeOf(pid_t pid) {
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

QByteArray header(quint32 tag, quint32 length) {
    QByteArray h(8, '\0');
    qToLittleEndian<quint32>(tag, h.data());
    qToLittleEndian<quint32>(length, h.data() + 4);
    return h;
}

}  // namespace

QString InstanceLink::socketPath(QString* error) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        folder = runtime + QStringLiteral("/quillmere-studio");
    } else {
        folder = QDir::tempPath() + QStringLiteral("/quillmere-studio-%1").arg(::getuid());
    }
    if (!ensurePrivateFolder(folder, error)) return {};
    return folder + QStringLiteral("/instance.sock");
}

QString InstanceLink::ownExecutable() { return exeOf(::getpid()); }

bool InstanceLink::peerAllowed(qintptr socketDescriptor, const QString& expectedPeer) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    if (cred.uid != ::getuid() || cred.pid <= 0) return false;
    const QString exe = exeOf(cred.pid);
    return !exe.isEmpty() && exe == expectedPeer;
}

InstanceLink::InstanceLink(QString socketPath, QString expectedPeer, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)), expectedPeer_(std::move(expectedPeer)) {}

InstanceLink::~InstanceLink() {
    if (server_) server_->close();
}

bool InstanceLink::listen(QString* error) {
    if (path_.isEmpty()) {
        if (error) *error = QStringLiteral("no socket folder");
        return false;
    }
    {
        // A socket that answers belongs to a running studio; one that does not is left over from
        // a studio that ended and is replaced.
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (probe.waitForConnected(1000)) {
            if (error) *error = QStringLiteral("another studio is listening");
            return false;
        }
    }
    QLocalServer::removeServer(path_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        if (error) *error = server_->errorString();
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceLink::onConnection);
    return true;
}

void InstanceLink::onConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerAllowed(socket->socketDescriptor(), expectedPeer_)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRecord(socket); });
        if (socket->bytesAvailable() > 0) readRecord(socket);
    }
}

void InstanceLink::readRecord(QLocalSocket* socket) {
    if (socket->bytesAvailable() < 8) return;
    const QByteArray head = socket->peek(8);
    const quint32 tag = qFromLittleEndian<quint32>(head.constData());
    const quint32 length = qFromLittleEndian<quint32>(head.constData() + 4);
    if (length > static_cast<quint32>(kMaxPayload)) {
        // Answered 0 and not read further: nobody of ours sends records that long.
        socket->write(QByteArray(4, '\0'));
        socket->disconnectFromServer();
        return;
    }
    if (socket->bytesAvailable() < 8 + static_cast<qint64>(length)) return;
    socket->read(8);
    const QByteArray payload = socket->read(length);
    const int answer = handler_ ? handler_(tag, payload) : 0;
    QByteArray out(4, '\0');
    qToLittleEndian<qint32>(answer, out.data());
    socket->write(out);
    socket->flush();
    socket->disconnectFromServer();
}

InstanceLink::Answer InstanceLink::send(const QString& socketPath, quint32 tag, const QByteArray& payload,
                                        const QString& expectedPeer, int timeoutMs) {
    Answer answer;
    if (socketPath.isEmpty()) return answer;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs)) return answer;
    if (!peerAllowed(socket.socketDescriptor(), expectedPeer)) {
        socket.abort();
        return answer;
    }
    answer.result = SendResult::notAnswered;
    socket.write(header(tag, static_cast<quint32>(payload.size())) + payload);
    if (!socket.waitForBytesWritten(timeoutMs)) return answer;
    QByteArray in;
    QElapsedTimer clock;
    clock.start();
    while (in.size() < 4) {
        const int left = timeoutMs - static_cast<int>(clock.elapsed());
        if (left <= 0) return answer;
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(left)) return answer;
        in += socket.read(4 - in.size());
    }
    answer.result = SendResult::answered;
    answer.value = qFromLittleEndian<qint32>(in.constData());
    return answer;
}

}  // namespace qm::platform
