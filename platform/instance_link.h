#pragma once
// One studio window per user: the first studio listens on a per-user local socket before its
// window exists; a later start connects, hands over a tagged record (a link, or a request to
// show the window) and waits up to 5 s for the answer. Both ends accept only a peer of the same
// user running the same program (SO_PEERCRED and /proc/<pid>/exe); others are refused unanswered.
//
// A record on the socket: the 4-byte tag (little-endian), the 4-byte payload length
// (little-endian) and the payload. The answer: one 4-byte little-endian number.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace qm::platform {

class InstanceLink : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kLinkTag = 0x4C444D51;  // "QMDL"
    static constexpr quint32 kShowTag = 0x57534D51;  // "QMSW"
    static constexpr int kMaxPayload = 64 * 1024;
    static constexpr int kAnswerTimeoutMs = 5000;

    // The socket in a 0700 folder of ours: under $XDG_RUNTIME_DIR, else under the temporary
    // folder; empty (with the reason) when the folder cannot be made or another user owns it.
    static QString socketPath(QString* error = nullptr);
    static QString ownExecutable();

    // expectedPeer: the program a peer must run (this program by default).
    explicit InstanceLink(QString socketPath, QString expectedPeer = ownExecutable(), QObject* parent = nullptr);
    ~InstanceLink() override;

    // Answers a received record; the answer is sent back to the peer.
    void setRecordHandler(std::function<int(quint32 tag, const QByteArray& payload)> handler) { handler_ = std::move(handler); }
    // Starts listening; false (with the reason) when another studio already listens.
    bool listen(QString* error = nullptr);

    enum class SendResult { noInstance, answered, notAnswered };
    struct Answer {
        SendResult result = SendResult::noInstance;
        int value = 0;
    };
    // Blocks up to the time-out. noInstance: nobody (of ours) listens; notAnswered: a peer took
    // the connection but gave no answer in time.
    static Answer send(const QString& socketPath, quint32 tag, const QByteArray& payload,
                       const QString& expectedPeer = ownExecutable(), int timeoutMs = kAnswerTimeoutMs);

    // Whether the peer on a connected local socket is this user running the expected program.
    static bool peerAllowed(qintptr socketDescriptor, const QString& expectedPeer);

private:
    void onConnection();
    void readRecord(QLocalSocket* socket);

    QString path_;
    QString expectedPeer_;
    QLocalServer* server_ = nullptr;
    std::function<int(quint32, const QByteArray&)> handler_;
};

}  // namespace qm::platform
