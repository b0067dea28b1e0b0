#pragma once

#include "ui/SelectBase.h"

// Picks library files and folders to distribute; SelectedNames holds their library names.
class TFormSendFile : public TFormSelectBase {
    Q_OBJECT
public:
    explicit TFormSendFile(QWidget *parent = nullptr);

protected:
    void LoadRows(const QString &groupId) override;
};
