#include "cli/CliCarts.h"

#include "cli/CliApp.h"
#include "engine/Engine.h"

#include <algorithm>

bool ChosenCarts(const TEngine &engine, const TCliOptions &options, QList<TCart *> *carts,
                 QString *error) {
    QStringList names = options.Carts;
    for (const TCliOptions::TCartPosition &place : options.CartPositions)
        names.append(place.Cart);
    carts->clear();
    if (names.isEmpty()) {
        for (const std::unique_ptr<TCart> &cart : engine.Carts())
            carts->append(cart.get());
        return true;
    }
    for (const QString &name : std::as_const(names)) {
        if (!engine.FindCart(name)) {
            QStringList known;
            for (const std::unique_ptr<TCart> &cart : engine.Carts())
                known.append(cart->Name());
            *error = QStringLiteral("No cart \"%1\" in Config.ini [CARTS]; the carts are: %2.")
                         .arg(name, known.join(QStringLiteral(", ")));
            return false;
        }
    }
    for (const std::unique_ptr<TCart> &cart : engine.Carts())
        if (std::any_of(names.begin(), names.end(), [&](const QString &name) {
                return cart->Name().compare(name, Qt::CaseInsensitive) == 0;
            }))
            carts->append(cart.get());
    return true;
}

void ConnectCarts(const QList<TCart *> &carts, std::chrono::milliseconds deadline,
                  std::stop_token stop) {
    // All at once: each waits for its own ssh.
    for (TCart *cart : carts)
        cart->Connect();
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (TCart *cart : carts)
        cart->WaitSettled(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       end - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds(0)),
                          stop);
}

TCartsListing ListCarts(const QList<TCart *> &carts, std::stop_token stop) {
    TCartsListing listing;
    for (TCart *cart : carts) {
        bool listed = false;
        QString error;
        TCliPlaces places;
        QList<TCliDevice> tablets = ListDevicesOnce(*cart, &listed, &error, &places, stop);
        if (!listed) {
            listing.Failures.append(QStringLiteral("cart %1: %2").arg(cart->Name(), error));
            listing.PerCart.append(QList<TCliDevice>());
            continue;
        }
        listing.Listed = true;
        for (TCliDevice &tablet : tablets)
            tablet.Cart = cart->Name();
        const QString prefix =
            cart->Remote() ? QStringLiteral("cart %1: ").arg(cart->Name()) : QString();
        for (const QString &port : std::as_const(places.UnlistedRootPorts))
            listing.Places.UnlistedRootPorts.append(prefix + port);
        for (const QString &problem : std::as_const(places.Problems))
            listing.Places.Problems.append(prefix + problem);
        listing.All += tablets;
        listing.PerCart.append(tablets);
    }
    return listing;
}

QList<TCliDevice> SelectAcrossCarts(const QList<TCart *> &carts, const TCartsListing &listing,
                                    const TCliOptions &options, QStringList *missing,
                                    QStringList *ambiguous, QStringList *noPermission) {
    const bool selectors = !options.Serials.isEmpty() || !options.Positions.isEmpty() ||
                           !options.CartPositions.isEmpty();
    QList<TCliDevice> chosen;
    int cartsListed = 0;
    QMap<QString, int> serialMisses;
    for (qsizetype i = 0; i < carts.size(); ++i) {
        const TCart &cart = *carts.at(i);
        const QList<TCliDevice> &tablets = listing.PerCart.at(i);
        QList<int> positions = cart.Remote() ? QList<int>() : options.Positions;
        for (const TCliOptions::TCartPosition &place : options.CartPositions)
            if (cart.Name().compare(place.Cart, Qt::CaseInsensitive) == 0)
                positions.append(place.Position);
        if (selectors && positions.isEmpty() && options.Serials.isEmpty())
            continue;
        ++cartsListed;
        QStringList cartMissing;
        chosen += SelectDevices(tablets, options.Serials, positions, &cartMissing, ambiguous,
                                noPermission);
        for (const QString &text : std::as_const(cartMissing)) {
            if (text.startsWith(QStringLiteral("serial ")))
                ++serialMisses[text];
            else if (cart.Remote())
                missing->append(QString(text).replace(
                    QStringLiteral("position "), QStringLiteral("position %1:").arg(cart.Name())));
            else
                missing->append(text);
        }
    }
    // A serial is missing only when no cart has it.
    for (const QString &serial : options.Serials) {
        const QString text = QStringLiteral("serial %1").arg(serial);
        if (serialMisses.value(text) == cartsListed && !missing->contains(text))
            missing->prepend(text);
    }
    return chosen;
}
