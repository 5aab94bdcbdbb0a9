#include "ui/SettingDlg.h"
#include "ui/ResourceIds.h"

#include "ui/DialogLayout.h"
#include "ui/DialogUnits.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include "platform/KnownFolders.h"
#include "settings/AppContext.h"
#include "ui/MessageBoxes.h"
#include "ui/Placement.h"

namespace zentavo::ui {

namespace {

FolderChooser& TestChooser() {
    static FolderChooser chooser;
    return chooser;
}

QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) {
    if (TestChooser())
        return TestChooser()(parent, title);
    // Folders only, hidden ones too (the Wine prefix is one), with nothing typed in the name
    // field. Where the desktop has a chooser of its own (a portal under GNOME or KDE), Qt
    // shows that one; elsewhere Qt's own dialog, in the desktop's language.
    QFileDialog dialog(parent, title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFilter(dialog.filter() | QDir::Hidden);
    dialog.setDirectory(start);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

// Where the folder browser opens: the edition's game folder when one is known (else the other
// edition's, which lies in the same installation), else the drive C of the Wine prefix the
// game is installed into, else the home folder.
QString StartFolder(const CAppContext& context, GameType edition) {
    const std::filesystem::path formal = context.GetFormalGamePath();
    const std::filesystem::path exp = context.GetExpGamePath();
    const std::filesystem::path driveC = platform::WinePrefixFolder() / "drive_c";
    for (const std::filesystem::path& folder :
         {edition == GameFormal ? formal : exp, edition == GameFormal ? exp : formal, driveC}) {
        std::error_code ec;
        if (!folder.empty() && std::filesystem::is_directory(folder, ec))
            return QString::fromStdString(folder.string());
    }
    return QDir::homePath();
}

QString PathText(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// The group boxes first, so that the controls inside them lie above them.
constexpr ControlSpec kLayout[] = {
    {-1, ControlKind::Group, "路径设置", 7, 7, 248, 54},
    {-1, ControlKind::Group, "更新", 7, 68, 248, 47},
    {-1, ControlKind::Label, "正式服：", 15, 20, 33, 8},
    {-1, ControlKind::Label, "体验服：", 15, 42, 33, 8},
    {ids::kFormalFolderField, ControlKind::Edit, "", 47, 18, 148, 14},
    {ids::kExpFolderField, ControlKind::Edit, "", 47, 40, 148, 14},
    {ids::kFormalBrowseButton, ControlKind::Button, "浏览", 197, 18, 50, 14},
    {ids::kExpBrowseButton, ControlKind::Button, "浏览", 198, 40, 50, 14},
    {ids::kUpdateOnStartBox, ControlKind::CheckBox, "软件启动时，自动更新插件", 20, 82, 112, 10},
    {ids::kAutorunGameBox, ControlKind::CheckBox, "自动更新完成后自动运行游戏", 19, 97, 120, 10},
    {ids::kOkButton, ControlKind::Button, "确定", 143, 119, 52, 17, kDefault},
    {ids::kCancelButton, ControlKind::Button, "取消", 203, 119, 52, 17},
};

} // namespace

FolderChooser SetFolderChooserForTesting(FolderChooser chooser) {
    return std::exchange(TestChooser(), std::move(chooser));
}

QRect CSettingDlg::DialogUnits(int x, int y, int w, int h) const {
    return ui::DialogUnits(font()).Rect(x, y, w, h);
}

CSettingDlg::CSettingDlg(CAppContext& context, QWidget* parent)
    : QDialog(parent), m_context(context) {
    setObjectName(ids::ObjectName(ids::kSettingDialog));
    setWindowTitle("设置");
    setFont(DialogFont());
    setFixedSize(DialogUnits(0, 0, 262, 143).size());

    const DialogControls controls = BuildControls(this, ui::DialogUnits(font()), kLayout);
    m_formal = controls.Get<QLineEdit>(ids::kFormalFolderField);
    m_formal->setText(PathText(m_context.GetFormalGamePath()));
    m_exp = controls.Get<QLineEdit>(ids::kExpFolderField);
    m_exp->setText(PathText(m_context.GetExpGamePath()));
    auto* browseFormal = controls.Get<QPushButton>(ids::kFormalBrowseButton);
    auto* browseExp = controls.Get<QPushButton>(ids::kExpBrowseButton);
    m_updateOnStart = controls.Get<QCheckBox>(ids::kUpdateOnStartBox);
    m_updateOnStart->setChecked(m_context.GetUpdateOnStart());
    m_autorunGame = controls.Get<QCheckBox>(ids::kAutorunGameBox);
    m_autorunGame->setChecked(m_context.GetAutorunGame());
    auto* ok = controls.Get<QPushButton>(ids::kOkButton);
    auto* cancel = controls.Get<QPushButton>(ids::kCancelButton);

    connect(browseFormal, &QPushButton::clicked, this, [this] { Browse(GameFormal); });
    connect(browseExp, &QPushButton::clicked, this, [this] { Browse(GameExperimental); });
    // Clicks only: the initial ticks above store nothing.
    connect(m_updateOnStart, &QCheckBox::clicked, this,
            [this](bool on) { m_context.SetUpdateOnStart(on); });
    connect(m_autorunGame, &QCheckBox::clicked, this,
            [this](bool on) { m_context.SetAutorunGame(on); });
    // Both buttons only close: nothing is applied or undone.
    connect(ok, &QPushButton::clicked, this, [this] { done(0); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });

    PlaceWindow(*this, parent);
}

void CSettingDlg::closeEvent(QCloseEvent* event) {
    done(0);
    event->accept();
}

void CSettingDlg::Browse(GameType edition) {
    const QString picked =
        ChooseFolder(this, QString::fromUtf8(kBrowseTitle.data(), kBrowseTitle.size()),
                     StartFolder(m_context, edition));
    if (picked.isEmpty())
        return;
    const GameFolderChoice choice =
        ChooseGameFolder(std::filesystem::path(picked.toStdString()), edition);
    const bool stored =
        choice.accepted && (edition == GameFormal ? m_context.SetFormalGamePath(choice.folder)
                                                  : m_context.SetExpGamePath(choice.folder));
    if (!stored) {
        // A plain box with its OK button; the previous folder stays.
        ShowMessageBox(
            this, QMessageBox::NoIcon,
            QString::fromUtf8(kNotGameFolderText.data(), kNotGameFolderText.size()),
            QString::fromUtf8(kNotGameFolderCaption.data(), kNotGameFolderCaption.size()));
        return;
    }
    (edition == GameFormal ? m_formal : m_exp)->setText(PathText(choice.folder));
}

} // namespace zentavo::ui
