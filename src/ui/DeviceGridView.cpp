#include "ui/DeviceGridView.h"

#include "ui/DeviceGrid.h"
#include "ui/Main.h"

void TDeviceGridView::AddRow(const QString &key, int position, int imageIndex) {
    form->DeviceModel->AddRow(key, position, imageIndex);
}
void TDeviceGridView::RemoveRow(const QString &key) {
    form->DeviceModel->RemoveRow(key);
}
void TDeviceGridView::SortRows() {
    form->DeviceModel->Sort();
}
void TDeviceGridView::RedrawRow(const QString &key) {
    form->DeviceModel->RedrawRow(key);
}
int TDeviceGridView::AppendThumbnail(const QImage &picture) {
    return form->DeviceModel->AppendPicture(picture);
}
void TDeviceGridView::ReplaceThumbnail(int index, const QImage &thumbnail) {
    form->DeviceModel->ReplacePicture(index, thumbnail);
}
void TDeviceGridView::ProfileChanged(const QString &key) {
    form->DeviceModel->RedrawProfile(key);
}
void TDeviceGridView::DeviceListChanged() {
    form->DeviceListChanged();
}
