#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QWebEngineView;

namespace zentavo::ui {

// The embedded page of the main window. Links that stay in the page navigate inside it; a
// page that asks for a new window has the address opened in the desktop's browser instead
// (http and https only). When the web engine cannot run here, the area says why in its place
// and every navigation is skipped.
class CWebArea : public QWidget {
    Q_OBJECT
public:
    // useEngine false: the area only says that the page is switched off (tests that do not
    // look at the page).
    CWebArea(bool useEngine, QWidget* parent = nullptr);

    void Navigate(const QString& url);
    bool HasEngine() const { return m_view != nullptr; }
    QWebEngineView* View() const { return m_view; }
    // Why there is no page (empty while the engine runs).
    QString Reason() const;
    // The address last asked for.
    const QUrl& RequestedUrl() const { return m_requested; }

    // Why the web engine cannot start in this process, or empty when it can.
    static QString EngineUnavailableReason();

signals:
    // A page has been painted after its load (loadFinished comes a little before that).
    void pageShown(bool ok);

private:
    void ShowReason(const QString& reason);

    QWebEngineView* m_view = nullptr;
    QLabel* m_reason = nullptr;
    QUrl m_requested;
};

} // namespace zentavo::ui
