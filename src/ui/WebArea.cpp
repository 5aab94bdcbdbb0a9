/*
 * Builds the main window's web area: either a web view whose new-window requests go to the
 * desktop's browser, or a label stating why no page is shown. MainPage answers every createWindow
 * with a throwaway ExternalWindowPage, which forwards its first navigation through OpenInBrowser
 * and then deletes itself. Once the label is shown, Navigate only records the address.
 */
#include "ui/WebArea.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "ui/ResourceIds.h"
#include "ui/UrlOpener.h"

namespace zentavo::ui {

namespace {

// The page behind a "new window" request: it never shows anything; the first address it is
// sent to goes to the desktop's browser and the page goes away.
class ExternalWindowPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        // Only the first request is forwarded; every request is refused, so the throwaway page
        // never loads anything.
        if (!m_opened) {
            m_opened = true;
            OpenInBrowser(url);
            deleteLater();
        }
        return false;
    }

private:
    bool m_opened = false;
};

class MainPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    QWebEnginePage* createWindow(WebWindowType) override {
        // Parented to this page, so a page that never navigates is still freed along with it.
        return new ExternalWindowPage(profile(), this);
    }
};

} // namespace

QString CWebArea::EngineUnavailableReason() {
    const QByteArray sandboxOff = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // As root the engine runs only with its sandbox off; any value of the variable other than 0
    // counts as off.
    if (geteuid() == 0 && (sandboxOff.isEmpty() || sandboxOff == "0"))
        return QStringLiteral("网页无法显示：以 root 身份运行时网页组件需要关闭沙箱"
                              "（QTWEBENGINE_DISABLE_SANDBOX=1），本程序不会自行关闭。");
    QString process = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    // Without an override, the helper process is looked for among Qt's library executables.
    if (process.isEmpty())
        process = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/QtWebEngineProcess";
    if (!QFileInfo(process).isExecutable())
        return QStringLiteral("网页无法显示：找不到网页组件 ") + QDir::toNativeSeparators(process);
    return {};
}

CWebArea::CWebArea(bool useEngine, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString reason = useEngine ? EngineUnavailableReason() : QStringLiteral("网页已关闭");
    if (!reason.isEmpty()) {
        ShowReason(reason);
        return;
    }
    m_view = new QWebEngineView(this);
    m_view->setPage(new MainPage(m_view));
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(m_view);
    // pageShown is delayed 300 ms so that it comes after the first paint; the timer is tied to
    // this and dropped with it.
    connect(m_view, &QWebEngineView::loadFinished, this, [this](bool ok) {
        // The first frame is painted shortly after the load ends.
        QTimer::singleShot(300, this, [this, ok] { emit pageShown(ok); });
    });
    connect(m_view->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                // A normal end of the render process leaves the view as it is; any other status
                // replaces it with the reason.
                if (status != QWebEnginePage::NormalTerminationStatus)
                    ShowReason(QStringLiteral("网页无法显示：网页组件意外退出。"));
            });
}

QString CWebArea::Reason() const {
    return m_reason ? m_reason->text() : QString();
}

void CWebArea::ShowReason(const QString& reason) {
    // The label is made once and reused, so later reasons only change its text.
    if (!m_reason) {
        m_reason = new QLabel(this);
        m_reason->setObjectName(ids::ObjectName(ids::kNewsPage) + "-reason");
        m_reason->setWordWrap(true);
        m_reason->setAlignment(Qt::AlignCenter);
        m_reason->setStyleSheet("color: rgb(178,174,101); background: rgba(0,0,0,90);");
        layout()->addWidget(m_reason);
    }
    if (m_view)
        m_view->hide();
    m_reason->setText(reason);
    m_reason->show();
}

void CWebArea::Navigate(const QString& url) {
    // The address is recorded even when it cannot be shown, so RequestedUrl still reports it.
    m_requested = QUrl(url);
    if (m_view && !m_reason)
        m_view->setUrl(m_requested);
}

} // namespace zentavo::ui
