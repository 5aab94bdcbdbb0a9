#pragma once

#include <QDialog>

namespace zentavo::ui {

// The About box: the program's icon, name and version and the maker's notice.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent);
};

} // namespace zentavo::ui
