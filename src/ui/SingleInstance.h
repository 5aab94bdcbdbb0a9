#pragma once

#include <memory>

#include <QObject>
#include <QString>

class QLocalServer;
class QLockFile;

namespace zentavo::ui {

// One program per user: the first start holds a lock file and listens on a local socket
// named after the program and the user; a later start finds the lock taken, asks the first
// one over the socket to show its window, and goes away. Both live in the temporary folder.
class CSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit CSingleInstance(QString name = DefaultName(), QObject* parent = nullptr);
    ~CSingleInstance() override;

    // True when this process is the first: it now listens. False when another one runs: it
    // has been asked to show itself (when it answered within a few seconds).
    bool Claim();
    // Whether the first process took the request.
    bool AskedFirst() const { return m_askedFirst; }

    // "zentavo-<user id>"
    static QString DefaultName();

signals:
    void showRequested();

private:
    bool AskFirstToShow();

    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    bool m_askedFirst = false;
};

} // namespace zentavo::ui
