#pragma once

// The settings window's profiles: the library's profiles, made and deleted here, and the
// cart's choice of one with its "apply when a tablet arrives".

#include <QDialog>
#include <QGroupBox>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
struct TProfile;

// A new profile from the library's apps and files. OK stores it; a refusal (name taken,
// an APK without a version code) is told and the dialog stays.
class TFormProfileEdit : public QDialog {
    Q_OBJECT
public:
    explicit TFormProfileEdit(QWidget *parent = nullptr);

    QLineEdit *EditName = nullptr;
    QListWidget *ListApps = nullptr;  // the library's APK names, checkable
    QListWidget *ListFiles = nullptr; // the library's file entries, checkable
    QLineEdit *EditRemove = nullptr;
    QCheckBox *CheckGrant = nullptr;
    QPushButton *ButtonOk = nullptr;

    // The profile the fields describe, the apps looked up in the library (aapt reads their
    // version codes); false with *reason when it cannot be.
    bool MakeProfile(TProfile *profile, QString *reason) const;

public slots:
    void accept() override;
};

class TProfileSettings : public QGroupBox {
    Q_OBJECT
public:
    // cart: the name the cart's choice is stored under. changed: called after the choice or
    // a profile it may follow changed, so the cart's tablets are read again.
    explicit TProfileSettings(QWidget *parent = nullptr);
    void SetCart(const QString &cart, std::function<void()> changed);

    QListWidget *ListProfiles = nullptr;
    QPushButton *ButtonNew = nullptr;
    QPushButton *ButtonDelete = nullptr;
    QLabel *LabelCart = nullptr;
    QComboBox *ComboCartProfile = nullptr; // first entry: none
    QCheckBox *CheckApplyOnArrival = nullptr;

    void Load();
    void ApplyLanguage();

public slots:
    void NewProfile();
    void DeleteProfile();

private:
    void StoreChoice();
    QString cart;
    std::function<void()> changed;
};
