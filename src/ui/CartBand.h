#pragma once

// One cart's band of the main window's grid: its header (the cart's name with a tick box for
// every tablet of the cart, its state with the reason, its tablet count), its tile view and
// model, and the registry that fills them. The window's first band is its own ListViewDevice
// and DeviceModel; the header shows only while Config.ini lists several carts.

#include "device/DeviceView.h"

#include <QList>

#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QListView;
class QWidget;
class TCart;
class TDeviceGridModel;
class TDeviceRegistry;
class TFormMain;

struct TCartBand {
    TCart *Cart = nullptr;
    TDeviceRegistry *Registry = nullptr;
    QListView *View = nullptr;
    TDeviceGridModel *Model = nullptr;
    // What the registry draws through; the first band's is the window's own.
    std::unique_ptr<IDeviceView> GridView;
    QWidget *Header = nullptr; // none with one cart
    QCheckBox *Tick = nullptr; // labelled with the cart's name
    QLabel *State = nullptr;
    QLabel *Count = nullptr;
    int Places = 0; // of the cart's hub layout
};

// The models and views of every band; the window's own before the bands are made.
QList<TDeviceGridModel *> BandModels(TDeviceGridModel *first,
                                     const std::vector<std::unique_ptr<TCartBand>> &bands);
QList<QListView *> BandViews(QListView *first,
                             const std::vector<std::unique_ptr<TCartBand>> &bands);

// The registry's view of a band: every call arrives on the UI thread.
class TCartBandView : public IDeviceView {
public:
    TCartBandView(TFormMain *form, TDeviceGridModel *model) : form(form), model(model) {}

    void AddRow(const QString &key, int position, int imageIndex) override;
    void RemoveRow(const QString &key) override;
    void SortRows() override;
    void RedrawRow(const QString &key) override;
    int AppendThumbnail(const QImage &picture) override;
    void ReplaceThumbnail(int index, const QImage &thumbnail) override;
    void DeviceListChanged() override;

private:
    TFormMain *form;
    TDeviceGridModel *model;
};
