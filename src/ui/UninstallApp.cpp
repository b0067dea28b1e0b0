#include "ui/UninstallApp.h"

#include "common/TavLanguage.h"
#include "store/AppBusiness.h"
#include "ui/WidgetHelpers.h"

#include <QCheckBox>
#include <QTreeWidget>

TFormUninstallApp::TFormUninstallApp(const QString &iconFolder, QWidget *parent)
    : TFormSelectBase(parent, true, QSize(634, 451), {340, 70, 80, 0}, 3) {
    this->iconFolder = iconFolder;
    auto lang = TTavLanguage::Current();
    ApplyTexts({lang->UNINSTALL_APP_TITLE(),
                lang->UNINSTALL_APP_MENU_ALL_APP(),
                lang->UNINSTALL_APP_MENU_APP_GROUP(),
                lang->UNINSTALL_APP_GROUP_APP_TITLE(),
                lang->UNINSTALL_APP_BTN_UNINSTALL_APP(),
                lang->UNINSTALL_APP_PROMPT_PLEASE_SEL_UNINSTALL_APP(),
                {lang->UNINSTALL_APP_COL_APP_NAME(), lang->UNINSTALL_APP_COL_APP_VER(),
                 lang->UNINSTALL_APP_COL_APP_GROUP(), lang->UNINSTALL_APP_COL_PACKAGE_NAME()},
                [] { return TTavLanguage::Current()->UNINSTALL_APP_SELECT_GROUP_APP_COUNT(); }});
}

void TFormUninstallApp::LoadRows(const QString &groupId) {
    LoadAppRows(ListViewItems, CheckBoxSelectAll,
                TTavLanguage::Current()->UNINSTALL_APP_SELECT_GROUP_APP_COUNT(), iconFolder,
                groupId, [](const TApkInfo &app) {
                    return QStringList{app.App.AppName, app.App.Version, app.GroupName,
                                       app.App.PackageName};
                });
}
