#pragma once

#include "ui/SelectBase.h"

// Picks library apps to install; SelectedNames holds their APK names.
class TFormInstallApp : public TFormSelectBase {
    Q_OBJECT
public:
    explicit TFormInstallApp(const QString &iconFolder, QWidget *parent = nullptr);

protected:
    void LoadRows(const QString &groupId) override;
};
