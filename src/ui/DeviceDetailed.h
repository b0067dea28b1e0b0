#pragma once

#include "common/UiQueue.h"
#include "common/Worker.h"
#include "device/Device.h"
#include "store/AppBusiness.h"

#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TTaskLog;

// One tablet: its details as the registry holds them and its non-system apps, looked up in
// the library, with their uninstall from this tablet. The package listing runs on a worker;
// the list shows that it is loading until adb answers. An app being removed stays in the
// list, marked so, until its task ends: done, it leaves; failed, it stays with the reason.
class TFormDeviceDetailed : public QDialog {
    Q_OBJECT
public:
    TFormDeviceDetailed(TDeviceInfoPtr device, const QString &iconFolder,
                        QWidget *parent = nullptr);

    TDeviceInfoPtr DeviceInfo;
    QString IconFolder;
    // Package names of the last confirmed uninstall request, top to bottom.
    QStringList SelectedNames;

    QLabel *PanelTitle = nullptr;
    QPlainTextEdit *MemoDeviceName = nullptr;
    QLabel *LabelVendor = nullptr;
    QLabel *LabelRelease = nullptr;
    QLabel *LabelBattery = nullptr;
    QLabel *LabelStorage = nullptr;
    // Against the cart's profile: its state and what differs, a line each; hidden without.
    QLabel *LabelProfile = nullptr;
    QLabel *LabelAppManage = nullptr;
    QLabel *PanelAllApp = nullptr;
    QCheckBox *CheckBoxSlectAllApp = nullptr;
    QTreeWidget *ListViewApp = nullptr;
    QPushButton *ButtonUninstallApp = nullptr;

    enum { ColAppName, ColVersion, ColPackage, ColState };

    // Starts the uninstall of packages from device and gives the job's id (0: none started);
    // the job's tasks are written to tasks.
    using TStartUninstall =
        std::function<quint64(const TDeviceInfoPtr &device, const QStringList &packages)>;
    void SetUninstaller(TStartUninstall start, std::shared_ptr<TTaskLog> tasks);

    // True while the package listing is under way.
    bool Loading() const { return loading; }
    // True while the row's app is being removed.
    static bool Removing(const QTreeWidgetItem *row);

public slots:
    void ActionUninstallAppExecute();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ApplyLanguage();
    void ShowDetails();
    void StartLoadingApps();
    // splits: package -> the splits the tablet says it is installed with (sets only).
    void FillApps(const QList<TAppInfo> &apps, const QHash<QString, QStringList> &splits = {});
    void MarkRemoving(QTreeWidgetItem *row, quint64 job);
    void MarkNotRemoved(QTreeWidgetItem *row, const QString &reason);
    // Settles the rows whose uninstall task has ended.
    void FollowUninstalls();

    bool shown = false;
    bool loading = false;
    TStartUninstall startUninstall;
    std::shared_ptr<TTaskLog> uninstallTasks;
    // The packages being removed, each with its job: the list read again keeps them marked.
    QHash<QString, quint64> removing;
    // The listing's way back; a child, so it goes only after listing has been joined.
    TUiQueue *uiQueue = new TUiQueue(this);
    TWorkerGroup listing{QStringLiteral("App list work thread"), lcUi};
};
