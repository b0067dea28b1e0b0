#include "ui/DeviceGridView.h"

#include "ui/DeviceGrid.h"
#include "ui/Main.h"

#include <QFile>

#include <chrono>

namespace {

// SLATEHUB_PICTURE_PROBE=FILE, for the cart benchmark: a line "MS INDEX" for every screenshot
// that reaches a tile, MS on the system's monotonic clock (std::chrono::steady_clock), which
// the benchmark reads too.
void ProbePicture(int index) {
    static const QString path = qEnvironmentVariable("SLATEHUB_PICTURE_PROBE");
    if (path.isEmpty())
        return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QByteArray::number(qint64(now.count())) + ' ' + QByteArray::number(index) +
                   '\n');
}

} // namespace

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
    ProbePicture(index);
}
void TDeviceGridView::ProfileChanged(const QString &key) {
    form->DeviceModel->RedrawProfile(key);
}
void TDeviceGridView::DeviceListChanged() {
    form->DeviceListChanged();
}
