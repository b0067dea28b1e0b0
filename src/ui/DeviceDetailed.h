#pragma once

#include "common/UiQueue.h"
#include "common/Worker.h"
#include "device/Device.h"
#include "store/AppBusiness.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

// One tablet: its details as the registry holds them and its non-system apps, looked up in
// the library, with an uninstall request to the main window. The package listing runs on a
// worker; the list shows that it is loading until adb answers.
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
    QLabel *LabelAppManage = nullptr;
    QLabel *PanelAllApp = nullptr;
    QCheckBox *CheckBoxSlectAllApp = nullptr;
    QTreeWidget *ListViewApp = nullptr;
    QPushButton *ButtonUninstallApp = nullptr;

    enum { ColAppName, ColVersion, ColPackage };

    // True while the package listing is under way.
    bool Loading() const { return loading; }

signals:
    // The operator confirmed uninstalling packages from this tablet.
    void UninstallRequested(TDeviceInfoPtr device, QStringList packages);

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

    bool shown = false;
    bool loading = false;
    // The listing's way back; a child, so it goes only after listing has been joined.
    TUiQueue *uiQueue = new TUiQueue(this);
    TWorkerGroup listing{QStringLiteral("App list work thread"), lcUi};
};
