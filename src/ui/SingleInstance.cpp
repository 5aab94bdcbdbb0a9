/*
 * Lets one process own a name in a folder. Claim tries the lock file without waiting: the winner
 * removes any leftover socket file, listens on the local socket and emits showRequested for each
 * "show" line a peer sends. The loser drops its lock attempt and sends that line to the winner
 * instead. Both sides build LockPath and SocketPath from the same name and folder, so the two
 * processes must agree on both.
 */
#include "ui/SingleInstance.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace zentavo::ui {

namespace {
constexpr char kShowRequest[] = "show\n";
}

QString CSingleInstance::DefaultFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    // The numeric uid keeps users apart in the shared temporary folder (uid 1000 gives
    // "zentavo-1000"), and only the owner can read, write or enter it.
    const QString own = QDir(QDir::tempPath())
                            .filePath(QString("zentavo-%1").arg(static_cast<qulonglong>(getuid())));
    QDir().mkpath(own);
    QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return own;
}

CSingleInstance::CSingleInstance(QString name, QString folder, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_folder(std::move(folder)) {}

CSingleInstance::~CSingleInstance() = default;

QString CSingleInstance::LockPath() const {
    return QDir(m_folder).filePath(m_name + ".lock");
}

QString CSingleInstance::SocketPath() const {
    return QDir(m_folder).filePath(m_name + ".socket");
}

bool CSingleInstance::Claim() {
    // The lock decides who is first, so two starts at the same moment cannot both listen;
    // a lock left by a process that died is taken over.
    m_lock = std::make_unique<QLockFile>(LockPath());
    // tryLock(0) returns at once; on failure the lock object is released, so this process holds
    // nothing.
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        m_askedFirst = AskFirstToShow();
        return false;
    }
    QLocalServer::removeServer(SocketPath()); // a socket file left by a crash
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->listen(SocketPath());
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One newConnection signal may stand for several peers, so every pending one is taken.
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // Only whole lines are read; a partial line stays buffered until the next
                // readyRead.
                while (peer->canReadLine())
                    if (peer->readLine() == kShowRequest)
                        emit showRequested();
            });
        }
    });
    return true;
}

bool CSingleInstance::AskFirstToShow() {
    // The first process may still be starting up; give it a moment to listen.
    const QDeadlineTimer deadline(3000);
    // Retries every 100 ms for up to 3 s, and each try waits up to 500 ms to connect; success
    // needs the write done within 1 s.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(SocketPath());
        if (socket.waitForConnected(500)) {
            socket.write(kShowRequest);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(100);
    }
    return false;
}

} // namespace zentavo::ui
