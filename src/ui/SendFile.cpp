#include "ui/SendFile.h"

#include "common/TavLanguage.h"
#include "store/AppBusiness.h"
#include "ui/WidgetHelpers.h"

#include <QLabel>
#include <QTreeWidget>

TFormSendFile::TFormSendFile(QWidget *parent)
    : TFormSelectBase(parent, false, QSize(794, 571), {676, 100}, 0) {
    auto lang = TTavLanguage::Current();
    ApplyTexts({lang->SEND_FILE_TITLE(),
                {},
                {},
                lang->SEND_FILE_ALL_FILE(),
                lang->SEND_FILE_BTN_SEND_FILE(),
                lang->SEND_FILE_PROMPT_PLEASE_SEL_SEND_FILE(),
                {lang->SEND_FILE_COL_FILE_NAME(), lang->SEND_FILE_COL_FILE_SIZE()},
                [] { return TTavLanguage::Current()->SEND_FILE_SELECT_FILE_COUNT(); }});
    QFont font = PanelGroupAppTitle->font();
    font.setFamily(QStringLiteral("微软雅黑"));
    font.setPixelSize(14);
    PanelGroupAppTitle->setFont(font);
}

void TFormSendFile::LoadRows(const QString &) {
    LoadFileRows(ListViewItems, [](const TFileInfo &file) {
        return QStringList{file.FileName, file.FileSize};
    });
}
