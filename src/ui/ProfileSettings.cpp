#include "ui/ProfileSettings.h"

#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Profiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <optional>

namespace {

QListWidget *CheckList(const QStringList &names, QWidget *parent) {
    auto *list = new QListWidget(parent);
    for (const QString &name : names) {
        auto *item = new QListWidgetItem(name, list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    return list;
}

QStringList Checked(const QListWidget *list) {
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            names.append(list->item(i)->text());
    return names;
}

} // namespace

// ---- A new profile -----------------------------------------------------------------------

TFormProfileEdit::TFormProfileEdit(QWidget *parent) : QDialog(parent) {
    const auto lang = TTavLanguage::Current();
    setWindowTitle(lang->PROFILE_EDIT_TITLE());
    setMinimumSize(420, 420);
    QStringList apps;
    for (const TApkInfo &app : GetApps(QStringLiteral("0")))
        apps.append(app.ApkName);
    QStringList files;
    for (const TFileInfo &file : GetFiles())
        files.append(file.FileName);

    auto *grid = new QGridLayout(this);
    EditName = new QLineEdit(this);
    EditName->setMaxLength(Profiles::MaxNameLength);
    ListApps = CheckList(apps, this);
    ListFiles = CheckList(files, this);
    EditRemove = new QLineEdit(this);
    CheckGrant = new QCheckBox(lang->PROFILE_EDIT_GRANT(), this);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ButtonOk = buttons->button(QDialogButtonBox::Ok);
    int row = 0;
    grid->addWidget(new QLabel(lang->PROFILE_EDIT_NAME(), this), row, 0);
    grid->addWidget(EditName, row++, 1);
    grid->addWidget(new QLabel(lang->PROFILE_EDIT_APPS(), this), row++, 0, 1, 2);
    grid->addWidget(ListApps, row++, 0, 1, 2);
    grid->addWidget(new QLabel(lang->PROFILE_EDIT_FILES(), this), row++, 0, 1, 2);
    grid->addWidget(ListFiles, row++, 0, 1, 2);
    auto *removeLabel = new QLabel(lang->PROFILE_EDIT_REMOVE(), this);
    removeLabel->setWordWrap(true);
    grid->addWidget(removeLabel, row++, 0, 1, 2);
    grid->addWidget(EditRemove, row++, 0, 1, 2);
    grid->addWidget(CheckGrant, row++, 0, 1, 2);
    grid->addWidget(buttons, row, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormProfileEdit::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFormProfileEdit::reject);
}

bool TFormProfileEdit::MakeProfile(TProfile *profile, QString *reason) const {
    const auto lang = TTavLanguage::Current();
    profile->Name = EditName->text();
    profile->Files = Checked(ListFiles);
    profile->Remove =
        EditRemove->text().split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    profile->GrantPermissions = CheckGrant->isChecked();
    profile->Apps.clear();
    for (const QString &apk : Checked(ListApps)) {
        // At least what an install of the library's APK brings.
        const std::optional<TProfileApp> app = Profiles::ProfileAppFromLibrary(apk);
        if (!app) {
            *reason = TTavLanguage::Format(lang->PROFILE_EDIT_NO_VERSION(), {apk});
            return false;
        }
        for (const TProfileApp &earlier : std::as_const(profile->Apps))
            if (earlier.Package == app->Package) {
                *reason = TTavLanguage::Format(lang->PROFILE_EDIT_SAME_PACKAGE(),
                                               {earlier.ApkName, apk, app->Package});
                return false;
            }
        if (profile->Remove.contains(app->Package)) {
            *reason = TTavLanguage::Format(lang->PROFILE_EDIT_REMOVE_OWN(), {app->Package, apk});
            return false;
        }
        profile->Apps.append(*app);
    }
    return true;
}

void TFormProfileEdit::accept() {
    TProfile profile;
    QString reason;
    if (!MakeProfile(&profile, &reason) || !Profiles::CreateProfile(profile, &reason)) {
        ShowMessageBox(reason, TMessageKind::Notice);
        return;
    }
    QDialog::accept();
}

// ---- The group of the settings page --------------------------------------------------------

TProfileSettings::TProfileSettings(QWidget *parent) : QGroupBox(parent) {
    setObjectName(QStringLiteral("GroupProfiles"));
    auto *grid = new QGridLayout(this);
    ListProfiles = new QListWidget(this);
    ListProfiles->setObjectName(QStringLiteral("ListProfiles"));
    ButtonNew = new QPushButton(this);
    ButtonNew->setObjectName(QStringLiteral("ButtonNewProfile"));
    ButtonDelete = new QPushButton(this);
    ButtonDelete->setObjectName(QStringLiteral("ButtonDeleteProfile"));
    LabelCart = new QLabel(this);
    ComboCartProfile = new QComboBox(this);
    ComboCartProfile->setObjectName(QStringLiteral("ComboCartProfile"));
    CheckApplyOnArrival = new QCheckBox(this);
    CheckApplyOnArrival->setObjectName(QStringLiteral("CheckApplyOnArrival"));
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(ButtonNew);
    buttons->addWidget(ButtonDelete);
    buttons->addStretch(1);
    grid->addWidget(ListProfiles, 0, 0);
    grid->addLayout(buttons, 0, 1);
    auto *choice = new QHBoxLayout;
    choice->addWidget(LabelCart);
    choice->addWidget(ComboCartProfile, 1);
    grid->addLayout(choice, 1, 0, 1, 2);
    grid->addWidget(CheckApplyOnArrival, 2, 0, 1, 2);
    connect(ButtonNew, &QPushButton::clicked, this, &TProfileSettings::NewProfile);
    connect(ButtonDelete, &QPushButton::clicked, this, &TProfileSettings::DeleteProfile);
    connect(ListProfiles, &QListWidget::currentRowChanged, this,
            [this](int row) { ButtonDelete->setEnabled(row >= 0); });
    connect(ComboCartProfile, &QComboBox::currentIndexChanged, this,
            &TProfileSettings::StoreChoice);
    connect(CheckApplyOnArrival, &QCheckBox::toggled, this, &TProfileSettings::StoreChoice);
    ApplyLanguage();
}

void TProfileSettings::SetCart(const QString &name, std::function<void()> onChange) {
    cart = name;
    changed = std::move(onChange);
    Load();
}

void TProfileSettings::ApplyLanguage() {
    const auto lang = TTavLanguage::Current();
    setTitle(lang->PROFILE_GROUP_TITLE());
    ButtonNew->setText(lang->PROFILE_BTN_NEW());
    ButtonDelete->setText(lang->PROFILE_BTN_DELETE());
    LabelCart->setText(lang->PROFILE_CART_PROFILE());
    CheckApplyOnArrival->setText(lang->PROFILE_APPLY_ON_ARRIVAL());
    if (ComboCartProfile->count() > 0)
        ComboCartProfile->setItemText(0, lang->PROFILE_CART_NONE());
}

void TProfileSettings::Load() {
    const QSignalBlocker blockCombo(ComboCartProfile);
    const QSignalBlocker blockCheck(CheckApplyOnArrival);
    ListProfiles->clear();
    ComboCartProfile->clear();
    ComboCartProfile->addItem(TTavLanguage::Current()->PROFILE_CART_NONE());
    for (const TProfile &profile : Profiles::ListProfiles()) {
        ListProfiles->addItem(profile.Name);
        ComboCartProfile->addItem(profile.Name);
    }
    const std::optional<TCartProfile> choice =
        cart.isEmpty() ? std::nullopt : Profiles::CartProfile(cart);
    const int at = choice ? ComboCartProfile->findText(choice->Profile) : -1;
    ComboCartProfile->setCurrentIndex(at > 0 ? at : 0);
    CheckApplyOnArrival->setChecked(choice && choice->ApplyOnArrival);
    const bool usable = !cart.isEmpty() && Profiles::HasProfileTables(Db);
    ComboCartProfile->setEnabled(usable);
    CheckApplyOnArrival->setEnabled(usable);
    ButtonNew->setEnabled(Profiles::HasProfileTables(Db));
    ButtonDelete->setEnabled(ListProfiles->currentRow() >= 0);
}

void TProfileSettings::StoreChoice() {
    if (cart.isEmpty())
        return;
    TCartProfile choice;
    choice.Cart = cart;
    choice.Profile =
        ComboCartProfile->currentIndex() > 0 ? ComboCartProfile->currentText() : QString();
    choice.ApplyOnArrival = CheckApplyOnArrival->isChecked();
    QString reason;
    if (!Profiles::SetCartProfile(choice, &reason)) {
        ShowMessageBox(reason, TMessageKind::Notice);
        Load();
        return;
    }
    if (changed)
        changed();
}

void TProfileSettings::NewProfile() {
    TFormProfileEdit dialog(window());
    if (dialog.exec() != QDialog::Accepted)
        return;
    Load();
}

void TProfileSettings::DeleteProfile() {
    const QListWidgetItem *item = ListProfiles->currentItem();
    if (!item)
        return;
    const QString name = item->text();
    if (ShowMessageBox(
            TTavLanguage::Format(TTavLanguage::Current()->PROFILE_PROMPT_DELETE(), {name}),
            TMessageKind::Question) != TAnswer::Yes)
        return;
    const std::optional<TCartProfile> choice =
        cart.isEmpty() ? std::nullopt : Profiles::CartProfile(cart);
    Profiles::DeleteProfile(name);
    Load();
    // The cart followed it: its tablets no longer have a profile to match.
    if (choice && choice->Profile == name && changed)
        changed();
}
