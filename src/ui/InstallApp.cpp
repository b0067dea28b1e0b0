#include "ui/InstallApp.h"

#include "common/TavLanguage.h"
#include "store/AppBusiness.h"
#include "ui/WidgetHelpers.h"

#include <QCheckBox>
#include <QTreeWidget>

TFormInstallApp::TFormInstallApp(const QString &iconFolder, QWidget *parent)
    // Each app by its label, as everywhere, with its file beside it; the file is the result.
    : TFormSelectBase(parent, true, QSize(634, 451), {230, 180, 80, 0, 0}, 1) {
    this->iconFolder = iconFolder;
    auto lang = TTavLanguage::Current();
    ApplyTexts({lang->INSTALL_APP_TITLE(),
                lang->INSTALL_APP_MENU_ALL_APP(),
                lang->INSTALL_APP_MENU_APP_GROUP(),
                lang->INSTALL_APP_ALL_APP(),
                lang->INSTALL_APP_BTN_INSTALL_APP(),
                lang->INSTALL_APP_PROMPT_SELECT_INSTALL_APP(),
                {lang->INSTALL_APP_COL_APP_NAME(), lang->INSTALL_APP_COL_APP_FILE(),
                 lang->INSTALL_APP_COL_APP_GROUP(), lang->INSTALL_APP_COL_GROUP_ID(),
                 lang->INSTALL_APP_COL_APP_ID()},
                [] { return TTavLanguage::Current()->INSTALL_APP_SELECT_APP_COUNT(); }});
}

void TFormInstallApp::LoadRows(const QString &groupId) {
    LoadAppRows(ListViewItems, CheckBoxSelectAll,
                TTavLanguage::Current()->INSTALL_APP_SELECT_APP_COUNT(), iconFolder, groupId,
                [](const TApkInfo &app) {
                    const QString label = app.App.AppName.isEmpty() ? app.ApkName : app.App.AppName;
                    return QStringList{label, app.ApkName, app.GroupName, app.GroupId, app.Id};
                });
}
