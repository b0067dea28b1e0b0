#pragma once

// The carts a command of slatehub-cli works on, and their tablets listed together.

#include "cli/CliFormat.h"
#include "cli/CliOptions.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <stop_token>

class TCart;
class TEngine;

// The carts --cart and --position NAME:N name, in the engine's order; every cart of
// Config.ini without either (the one local cart without [CARTS]). False with why when a name
// is no cart of Config.ini.
bool ChosenCarts(const TEngine &engine, const TCliOptions &options, QList<TCart *> *carts,
                 QString *error);

// Starts the tunnels of the remote carts among carts and waits until each is up or has
// failed, up to deadline or a stop.
void ConnectCarts(const QList<TCart *> &carts, std::chrono::milliseconds deadline,
                  std::stop_token stop = {});
inline constexpr std::chrono::seconds CartConnectDeadline{30};

// One listing of each cart, its tablets named by their cart. A cart that gave none goes to
// failures as "cart NAME: why"; listed is false when none did.
struct TCartsListing {
    bool Listed = false;
    QStringList Failures;
    QList<QList<TCliDevice>> PerCart; // in the order of carts; empty for a failed one
    QList<TCliDevice> All;            // every listed tablet, cart after cart
    TCliPlaces Places;                // each cart's, a named cart's prefixed with its name
};
TCartsListing ListCarts(const QList<TCart *> &carts, std::stop_token stop = {});

// SelectDevices over several carts: --serial on every cart, a bare --position on the local
// cart, --position NAME:N on cart NAME; with any selector, a cart none of them names gives
// nothing. A serial is missing when no cart has it; a named cart's position is told as
// "position NAME:N".
QList<TCliDevice> SelectAcrossCarts(const QList<TCart *> &carts, const TCartsListing &listing,
                                    const TCliOptions &options, QStringList *missing,
                                    QStringList *ambiguous, QStringList *noPermission);
