// The bands of the carts: the main window's grid with one header and one tile view per cart
// of Config.ini's [CARTS]. With a single cart the window has its one view and no header.

#include "ui/CartBand.h"

#include "common/TavLanguage.h"
#include "common/UiQueue.h"
#include "device/DeviceRegistry.h"
#include "engine/Cart.h"
#include "engine/Engine.h"
#include "ui/DeviceGrid.h"
#include "ui/DeviceGridView.h"
#include "ui/Main.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QSignalBlocker>

void TCartBandView::AddRow(const QString &key, int position, int imageIndex) {
    model->AddRow(key, position, imageIndex);
}
void TCartBandView::RemoveRow(const QString &key) {
    model->RemoveRow(key);
}
void TCartBandView::SortRows() {
    model->Sort();
}
void TCartBandView::RedrawRow(const QString &key) {
    model->RedrawRow(key);
}
int TCartBandView::AppendThumbnail(const QImage &picture) {
    return model->AppendPicture(picture);
}
void TCartBandView::ReplaceThumbnail(int index, const QImage &thumbnail) {
    model->ReplacePicture(index, thumbnail);
}
void TCartBandView::DeviceListChanged() {
    form->DeviceListChanged();
}

QList<TDeviceGridModel *> BandModels(TDeviceGridModel *first,
                                     const std::vector<std::unique_ptr<TCartBand>> &bands) {
    if (bands.empty())
        return {first};
    QList<TDeviceGridModel *> models;
    for (const auto &band : bands)
        models.append(band->Model);
    return models;
}

QList<QListView *> BandViews(QListView *first,
                             const std::vector<std::unique_ptr<TCartBand>> &bands) {
    if (bands.empty())
        return {first};
    QList<QListView *> views;
    for (const auto &band : bands)
        views.append(band->View);
    return views;
}

namespace {

constexpr int HeaderHeight = 26;

// A tile view as the window's own: the same mode, font, delegate and tile size.
QListView *NewTileView(QListView *like, QWidget *parent) {
    auto *view = new QListView(parent);
    view->setFrameShape(like->frameShape());
    view->setViewMode(QListView::IconMode);
    view->setMovement(QListView::Static);
    view->setFlow(QListView::LeftToRight);
    view->setWrapping(true);
    view->setResizeMode(QListView::Adjust);
    view->setWordWrap(false);
    view->setUniformItemSizes(true);
    view->setGridSize(like->gridSize());
    view->setIconSize(like->iconSize());
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setMouseTracking(true);
    view->setFont(like->font());
    view->setStyleSheet(like->styleSheet());
    view->setFocusPolicy(Qt::StrongFocus);
    view->setContextMenuPolicy(like->contextMenuPolicy());
    view->addActions(like->actions());
    auto *delegate = new TDeviceTileDelegate(view);
    delegate->SetPicture(static_cast<TDeviceTileDelegate *>(like->itemDelegate())->Picture());
    view->setItemDelegate(delegate);
    return view;
}

QWidget *NewHeader(TCartBand &band, QWidget *parent) {
    band.Header = new QWidget(parent);
    band.Header->setObjectName(QStringLiteral("CartBand_") + band.Cart->Name());
    band.Header->setStyleSheet(QStringLiteral("background: #eef2f7;"));
    auto *row = new QHBoxLayout(band.Header);
    row->setContentsMargins(8, 0, 8, 0);
    band.Tick = new QCheckBox(band.Cart->Name(), band.Header);
    QFont bold = band.Tick->font();
    bold.setBold(true);
    band.Tick->setFont(bold);
    band.Count = new QLabel(band.Header);
    band.State = new QLabel(band.Header);
    band.State->setTextFormat(Qt::PlainText);
    row->addWidget(band.Tick);
    row->addWidget(band.Count);
    row->addWidget(band.State, 1);
    return band.Header;
}

} // namespace

void TFormMain::MakeBands() {
    const auto &carts = engine->Carts();
    cartQueue = new TUiQueue(this);
    for (const auto &each : carts) {
        auto band = std::make_unique<TCartBand>();
        band->Cart = each.get();
        band->Places = each->Layout().PlaceCount();
        if (each.get() == cart) {
            band->Registry = device;
            band->View = ListViewDevice;
            band->Model = DeviceModel;
        } else {
            band->View = NewTileView(ListViewDevice, PanelClient);
            band->View->setObjectName(QStringLiteral("ListViewDevice_") + each->Name());
            band->Model = new TDeviceGridModel(this);
            band->View->setModel(band->Model);
            band->View->viewport()->installEventFilter(this);
            band->View->installEventFilter(this);
            band->Registry = &each->MakeRegistry(ThumbnailDir, usb);
            TDeviceRegistry *registry = band->Registry;
            band->Model->SetLookup([registry](const QString &key) {
                return registry ? registry->FindDevice(key) : TDeviceInfoPtr();
            });
            band->GridView = std::make_unique<TCartBandView>(this, band->Model);
            band->Registry->SetView(band->GridView.get());
            band->Registry->SetDefaultThumbnail(DefaultThumbnail);
            connect(band->Model, &TDeviceGridModel::TickChanged, this,
                    &TFormMain::ListViewDeviceItemChecked);
            connect(each->Tasks().get(), &TTaskLog::Changed, this, &TFormMain::JobStarted,
                    Qt::QueuedConnection);
        }
        if (carts.size() > 1) {
            NewHeader(*band, PanelClient);
            TDeviceGridModel *model = band->Model;
            connect(band->Tick, &QCheckBox::clicked, this, [this, model](bool ticked) {
                for (int row = 0; row < model->rowCount(); ++row)
                    model->SetTicked(row, ticked);
                UpdateBandHeaders();
            });
        }
        // A remote cart that comes up is listed at once; its header follows every change.
        if (each->Remote()) {
            TDeviceRegistry *registry = band->Registry;
            TCart *remote = each.get();
            each->OnStateChange(cartQueue, [this, registry, remote] {
                if (closed)
                    return;
                if (remote->State().Usable)
                    registry->RequestRefresh();
                UpdateBandHeaders();
            });
        }
        bands.push_back(std::move(band));
    }
    hoverBand = bands.empty() ? nullptr : bands.front().get();
}

void TFormMain::ConnectCarts() {
    for (const auto &band : bands)
        band->Cart->Connect();
}

void TFormMain::UpdateBandHeaders() {
    if (!language)
        return;
    for (const auto &band : bands) {
        if (!band->Header)
            continue;
        const int tablets = band->Model->TabletCount();
        band->Count->setText(
            TTavLanguage::Format(language->MAIN_CART_TABLETS(), {QString::number(tablets)}));
        const TCartState state = band->Cart->State();
        band->State->setText(state.Usable ? language->MAIN_CART_READY() : state.Reason);
        band->State->setToolTip(band->State->text());
        QPalette palette = band->State->palette();
        palette.setColor(QPalette::WindowText, state.Usable     ? QColor(0, 128, 0)
                                               : state.Settling ? QColor(96, 96, 96)
                                                                : QColor(192, 0, 0));
        band->State->setPalette(palette);
        const int ticked = band->Model->CountTicked();
        const QSignalBlocker block(band->Tick);
        band->Tick->setEnabled(tablets > 0);
        band->Tick->setTristate(ticked > 0 && ticked < tablets);
        band->Tick->setCheckState(ticked == 0        ? Qt::Unchecked
                                  : ticked < tablets ? Qt::PartiallyChecked
                                                     : Qt::Checked);
    }
}

void TFormMain::PlaceBands(int width, int height) {
    if (bands.size() < 2)
        return;
    // The bands share the height by their rows, each at least a header and one row of tiles.
    const int headers = int(bands.size()) * HeaderHeight;
    const int tiles = qMax(0, height - headers);
    const int cell = ListViewDevice->gridSize().height();
    int weights = 0;
    for (const auto &band : bands)
        weights += qMax(1, band->Model->rowCount());
    int y = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        TCartBand &band = *bands[i];
        band.Header->setGeometry(1, y, width - 1, HeaderHeight);
        band.Header->show();
        y += HeaderHeight;
        int share = weights > 0 ? tiles * qMax(1, band.Model->rowCount()) / weights : 0;
        if (i + 1 == bands.size())
            share = height - y;
        share = qMin(qMax(share, qMin(cell, tiles / int(bands.size()))), qMax(0, height - y));
        band.View->setGeometry(1, y, width - 1, share);
        band.View->show();
        y += share;
    }
}

TCartBand *TFormMain::BandOf(const QObject *viewOrViewport) const {
    for (const auto &band : bands)
        if (viewOrViewport == band->View || viewOrViewport == band->View->viewport())
            return band.get();
    return nullptr;
}

TDeviceGridModel *TFormMain::HoverModel() const {
    return hoverBand ? hoverBand->Model : DeviceModel;
}

QListView *TFormMain::HoverView() const {
    return hoverBand ? hoverBand->View : ListViewDevice;
}
