#pragma once

#include "device/DeviceView.h"

class TFormMain;

// The view the registry reaches the grid through: every call arrives on the UI thread.
class TDeviceGridView : public IDeviceView {
public:
    explicit TDeviceGridView(TFormMain *form) : form(form) {}

    void AddRow(const QString &key, int position, int imageIndex) override;
    void RemoveRow(const QString &key) override;
    void SortRows() override;
    void RedrawRow(const QString &key) override;
    int AppendThumbnail(const QImage &picture) override;
    void ReplaceThumbnail(int index, const QImage &thumbnail) override;
    void DeviceListChanged() override;
    void ProfileChanged(const QString &key) override;

private:
    TFormMain *form;
};
