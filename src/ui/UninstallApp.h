#pragma once

#include "ui/SelectBase.h"

// Picks library apps to uninstall; SelectedNames holds their package names.
class TFormUninstallApp : public TFormSelectBase {
    Q_OBJECT
public:
    explicit TFormUninstallApp(const QString &iconFolder, QWidget *parent = nullptr);

protected:
    void LoadRows(const QString &groupId) override;
};
