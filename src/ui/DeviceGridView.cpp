#include "ui/DeviceGridView.h"

#include "ui/DeviceGrid.h"
#include "ui/Main.h"

void TDeviceGridView::AddRow(const QString &serial, int position, int imageIndex) {
    form->DeviceModel->AddRow(serial, position, imageIndex);
}
void TDeviceGridView::RemoveRow(const QString &serial) {
    form->DeviceModel->RemoveRow(serial);
}
void TDeviceGridView::SortRows() {
    form->DeviceModel->Sort();
}
void TDeviceGridView::RedrawRow(const QString &serial) {
    form->DeviceModel->RedrawRow(serial);
}
int TDeviceGridView::AppendThumbnail(const QImage &picture) {
    return form->DeviceModel->AppendPicture(picture);
}
void TDeviceGridView::ReplaceThumbnail(int index, const QImage &thumbnail) {
    form->DeviceModel->ReplacePicture(index, thumbnail);
}
void TDeviceGridView::DeviceListChanged() {
    form->DeviceListChanged();
}
