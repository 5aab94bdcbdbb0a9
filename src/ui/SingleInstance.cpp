#include "ui/SingleInstance.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace zentavo::ui {

namespace {
constexpr char kShowRequest[] = "show\n";
}

QString CSingleInstance::DefaultName() {
    return QString("zentavo-%1").arg(static_cast<qulonglong>(getuid()));
}

CSingleInstance::CSingleInstance(QString name, QObject* parent)
    : QObject(parent), m_name(std::move(name)) {}

CSingleInstance::~CSingleInstance() = default;

bool CSingleInstance::Claim() {
    // The lock decides who is first, so two starts at the same moment cannot both listen;
    // a lock left by a process that died is taken over.
    m_lock = std::make_unique<QLockFile>(QDir(QDir::tempPath()).filePath(m_name + ".lock"));
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        m_askedFirst = AskFirstToShow();
        return false;
    }
    QLocalServer::removeServer(m_name); // a socket file left by a crash
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->listen(m_name);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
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
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_name);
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
