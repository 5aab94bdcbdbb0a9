#include "ui/MainDlg.h"

#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

#include "ui/Skin.h"

namespace zentavo::ui {

void CMainDlg::BuildTray() {
    m_trayAvailable = m_options.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    m_tray = new QSystemTrayIcon(ProgramIcon(), this);
    m_tray->setObjectName("tray128");
    m_tray->setToolTip("Zentavo");
    // A right click opens the tray popup; the tray host shows it (an XEmbed tray at the
    // cursor, a StatusNotifierItem host through its exported menu).
    m_tray->setContextMenu(m_popups[2]);
    // StatusNotifierItem hosts (KDE Plasma, GNOME's AppIndicator) report a left click as
    // Trigger and never send a double click; XEmbed trays send both.
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::DoubleClick || why == QSystemTrayIcon::Trigger)
                    ShowAndRaise();
            });
    // The icon stays for the window's whole life, visible or hidden.
    if (m_trayAvailable)
        m_tray->show();
}

void CMainDlg::HideToTray() {
    if (!m_trayAvailable) {
        // With no tray to come back from, a hidden window would be lost: minimise instead.
        showMinimized();
        return;
    }
    hide();
    if (m_balloonPending) {
        m_balloonPending = false;
        m_tray->showMessage("Zentavo", "已最小化到托盘，可以双击托盘图标显示Zentavo",
                            QSystemTrayIcon::Information, 3000);
        m_balloonTimer.start(3000);
    }
}

void CMainDlg::ShowAndRaise() {
    if (HasExited())
        return;
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

QPoint CMainDlg::PopupPosition(const QWidget* label) const {
    const QRect area(label->mapToGlobal(QPoint(0, 0)), label->size());
    QPoint at(area.left() - 20, area.bottom() + 1 + 5);
    if (!QGuiApplication::screenAt(at)) {
        const QScreen* nearest = screen() ? screen() : QGuiApplication::primaryScreen();
        if (nearest) {
            const QRect work = nearest->availableGeometry();
            at.setX(std::clamp(at.x(), work.left(), work.right()));
        }
    }
    return at;
}

void CMainDlg::ShowPopupBelow(int popup, const QWidget* label) {
    // The login-dependent items already carry their state: SetEnabled changes them at once.
    m_popups[popup]->popup(PopupPosition(label));
}

void CMainDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // The window manager moves the window where it can; otherwise it follows the mouse here.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CMainDlg::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragOffset && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - *m_dragOffset);
}

void CMainDlg::mouseReleaseEvent(QMouseEvent*) {
    m_dragOffset.reset();
}

} // namespace zentavo::ui
