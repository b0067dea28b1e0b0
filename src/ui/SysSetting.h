#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;
class QWidget;
class TProfileSettings;

// What a file-open dialog answers: the chosen files (several allowed, each existing), or
// none when cancelled. Replaceable so tests can answer it; returns the previous handler.
using TOpenFilesHandler = std::function<QStringList(const QString &filter)>;
TOpenFilesHandler SetOpenFilesHandler(TOpenFilesHandler handler);
QStringList AskOpenFileNames(const QString &filter);

// The group dialogs as the settings window uses them, replaceable for tests.
// Pick: true with the picked group's id and name. Edit: create (id empty) or rename; true
// with the name that was stored.
using TGroupPickHandler = std::function<bool(QString *groupId, QString *groupName)>;
using TGroupEditHandler = std::function<bool(const QString &groupId, QString *groupName)>;
TGroupPickHandler SetGroupPickHandler(TGroupPickHandler handler);
TGroupEditHandler SetGroupEditHandler(TGroupEditHandler handler);

// The operator's window for the library: apps, groups, files, the thread count and the
// password. Everything it changes goes straight to the library and its folders.
class TFormSetting : public QDialog {
    Q_OBJECT
public:
    explicit TFormSetting(const QString &iconFolder, QWidget *parent = nullptr);

    QString IconFolder;

    enum TPage { PageApps, PageGroups, PageFiles, PageSetting, PagePassword };

    QLabel *PanelTitle = nullptr;
    QPushButton *MenuEntries[5] = {};
    QStackedWidget *PageControl1 = nullptr;

    // Page 0
    QLabel *PanelAllApp = nullptr;
    QCheckBox *CheckBoxSlectAllApp = nullptr;
    QTreeWidget *ListViewApp = nullptr;
    QPushButton *ButtonImportApp = nullptr;
    QPushButton *ButtonDeleteApp = nullptr;
    // Page 1
    QPushButton *LabelAllApp = nullptr;
    QPushButton *LabelAppGroup = nullptr;
    QTreeWidget *ListViewGroup = nullptr;
    QLabel *PanelGroupAppTitle = nullptr;
    QCheckBox *CheckBoxSlectAllGroupApp = nullptr;
    QTreeWidget *ListViewGroupApp = nullptr;
    QWidget *PanelAppGroup = nullptr;
    QPushButton *ButtonCreateGroup = nullptr;
    QPushButton *ButtonDeleteGroup = nullptr;
    QPushButton *ButtonUpdateGroup = nullptr;
    QPushButton *ButtonAppAddToGroup = nullptr;
    QPushButton *ButtonAppDeleteFromGroup = nullptr;
    // Page 2
    QLabel *PanelAllFile = nullptr;
    QCheckBox *CheckBoxSlectAllFile = nullptr;
    QTreeWidget *ListViewFile = nullptr;
    QPushButton *ButtonImportFile = nullptr;
    QPushButton *ButtonDeleteFile = nullptr;
    QPushButton *ButtonImportPath = nullptr;
    // Page 3
    QLabel *LabelThredCount = nullptr;
    QSpinBox *SpinEditThreadCount = nullptr;
    QLabel *LabelThreadRange = nullptr;
    QPushButton *ButtonSettingOk = nullptr;
    TProfileSettings *GroupProfiles = nullptr;
    // Page 4
    QLabel *LabelOriginalPwd = nullptr;
    QLabel *LabelNewPwd = nullptr;
    QLabel *LabelConfirmPwd = nullptr;
    QLineEdit *PasswordEditOriginal = nullptr;
    QLineEdit *PasswordEditNew = nullptr;
    QLineEdit *PasswordEditConfirm = nullptr;
    QPushButton *ButtonModifyPassword = nullptr;

    // App list columns: name, group name, group id, app id. File list: name, size, id.
    enum { ColAppName, ColGroupName, ColGroupId, ColAppId };
    enum { ColFileName, ColFileSize, ColFileId };

    // The cart whose profile the settings page chooses; changed is called after a change
    // that its tablets' reads depend on.
    void SetCart(const QString &cart, std::function<void()> changed);

public slots:
    void ActionAppManageExecute();
    void ActionGroupManageExecute();
    void ActionFileManageExecute();
    void ActionSettingExecute();
    void ActionModifyPasswordExecute();
    void ActionImportNewAppExecute();
    void ActionDeleteAppExecute();
    void ActionAllAppExecute();
    void ActionAppGroupExecute();
    void ActionNewGroupExecute();
    void ActionUpdateGroupExecute();
    void ActionDeleteGroupExecute();
    void ActionAddToGroupExecute();
    void ActionAppDeleteFromGroupExecute();
    void ActionImportFileExecute();
    void ActionImportPathExecute();
    void ActionDeleteFileExecute();
    void ButtonSettingOkClick();
    void ButtonModifyPasswordClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ApplyLanguage();
    void FitMenuEntries();
    void SelectMenu(int index);
    void LoadAppList(QTreeWidget *list, QCheckBox *box, const QString &counterEntry,
                     const QString &groupId);
    void LoadGroupList();
    void LoadFileList();
    void LoadThreadCount();
    void BsSkinListViewGroupSelectItem();
    // Deletes the ticked apps of list (last to first) with their stored files.
    void DeleteTickedApps(QTreeWidget *list, bool fromGroupPage);

    bool shown = false;
};
