#pragma once

#include <QDialog>

namespace zentavo {
class CAppContext;
}

namespace zentavo::ui {

// The licence agreement, shown before the main window until the player accepts it once.
// "同意" stores the acceptance (EULA2 = True); "拒绝" reports refused() and the program ends;
// the close box lets the program start without storing anything, so the licence comes back.
class CEulaDlg : public QDialog {
    Q_OBJECT
public:
    CEulaDlg(CAppContext& context, QWidget* parent);

    // The licence text as the program carries it (GBK), as UTF-8; empty when missing.
    static QString LicenceText();

signals:
    void refused();

private:
    CAppContext& m_context;
};

} // namespace zentavo::ui
