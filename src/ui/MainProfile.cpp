// The main window's part in the cart's profile: the watch wired to the registry, "Tick
// differing" and the inventory's export.

#include "ui/Main.h"

#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "engine/InventoryCsv.h"
#include "ui/DeviceGrid.h"
#include "ui/MainCommands.h"

#include <QPointer>

void TFormMain::WireProfileWatch() {
    TCartProfileWatch &watch = engine->ProfileWatch(*cart);
    TDeviceRegistry *registry = device;
    // The registry outlives the watch's reads: the engine stops them before it goes.
    watch.SetChanged([registry](const QString &key) { registry->ProfileChangedLater(key); });
    device->SetArrivalHandler([&watch](const TDeviceInfoPtr &record) { watch.Arrived(record); });
}

void TFormMain::ActionTickDifferingExecute() {
    for (int row = 0; row < DeviceModel->rowCount(); ++row)
        DeviceModel->SetTicked(row, DeviceModel->DiffersFromProfile(row));
}

void TFormMain::ActionExportInventoryExecute() {
    if (!engine || !device)
        return;
    const QString path = MainCommands::AskSaveFileName(language->PROFILE_EXPORT_TITLE(),
                                                       language->PROFILE_EXPORT_FILTER());
    if (path.isEmpty())
        return;
    const QPointer<TFormMain> window(this);
    // In the grid's order: by position.
    TDeviceList tablets;
    for (int row = 0; row < DeviceModel->rowCount(); ++row)
        if (const TDeviceInfoPtr record = device->FindDevice(DeviceModel->Key(row)))
            tablets.append(record);
    engine->ProfileWatch(*cart).ReadInventories(
        tablets, [window, path](const QList<TInventoryRow> &rows) {
            // On the watch's worker: the window waits for it before it goes (FormClose).
            QString error;
            const bool written = WriteFileReplacing(path, InventoryCsv(rows).toUtf8(), &error);
            qsizetype read = 0;
            for (const TInventoryRow &row : rows)
                read += row.Inventory.Read ? 1 : 0;
            const qsizetype unread = rows.size() - read;
            if (!window)
                return;
            QMetaObject::invokeMethod(
                window.data(),
                [path, written, error, read, unread] {
                    const auto language = TTavLanguage::Current();
                    QString text = written ? TTavLanguage::Format(language->PROFILE_EXPORT_DONE(),
                                                                  {QString::number(read), path})
                                           : TTavLanguage::Format(language->PROFILE_EXPORT_FAILED(),
                                                                  {path, error});
                    if (written && unread > 0)
                        text += u'\n' + TTavLanguage::Format(language->PROFILE_EXPORT_UNREAD(),
                                                             {QString::number(unread)});
                    ShowMessageBox(text, TMessageKind::Notice);
                },
                Qt::QueuedConnection);
        });
}
