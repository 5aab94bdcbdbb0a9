#pragma once

#include <memory>

#include <QObject>
#include <QString>

class QLocalServer;
class QLockFile;

namespace zentavo::ui {

// One program per desktop session: the first start holds a lock file and listens on a local
// socket, both in the session's runtime folder (XDG_RUNTIME_DIR); a later start of the same
// session finds the lock taken, asks the first one over the socket to show its window, and
// goes away. Another session, or another user, has a runtime folder of its own and is not
// captured.
class CSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit CSingleInstance(QString name = "zentavo", QString folder = DefaultFolder(),
                             QObject* parent = nullptr);
    ~CSingleInstance() override;

    // True when this process is the first: it now listens. False when another one runs: it
    // has been asked to show itself (when it answered within a few seconds).
    bool Claim();
    // Whether the first process took the request.
    bool AskedFirst() const { return m_askedFirst; }

    QString LockPath() const;
    QString SocketPath() const;

    // The session's runtime folder; where the desktop names none, a folder of the user's
    // below the temporary folder.
    static QString DefaultFolder();

signals:
    void showRequested();

private:
    bool AskFirstToShow();

    QString m_name;
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    bool m_askedFirst = false;
};

} // namespace zentavo::ui
