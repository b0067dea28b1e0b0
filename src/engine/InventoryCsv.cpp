#include "engine/InventoryCsv.h"

#include "common/TavFunction.h"

#include <set>

QString CsvField(const QString &text) {
    // Shown safely, a field holds no tab or line break of its own.
    QString field = ShownSafely(text);
    bool quote = false;
    if (!field.isEmpty() && QStringLiteral("=+-@").contains(field.front())) {
        field.prepend(u'\'');
        quote = true;
    }
    if (field.contains(u',') || field.contains(u'"'))
        quote = true;
    if (!quote)
        return field;
    field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + field + u'"';
}

QString InventoryCsv(const QList<TInventoryRow> &tablets) {
    std::set<QString> packages;
    for (const TInventoryRow &tablet : tablets)
        if (tablet.Inventory.Read)
            for (auto it = tablet.Inventory.Packages.cbegin();
                 it != tablet.Inventory.Packages.cend(); ++it)
                packages.insert(it.key());
    auto line = [](const QStringList &cells) {
        QStringList fields;
        for (const QString &cell : cells)
            fields.append(CsvField(cell));
        return fields.join(u',') + QStringLiteral("\r\n");
    };
    QStringList header{QStringLiteral("position"), QStringLiteral("serial"),
                       QStringLiteral("cart")};
    for (const QString &package : packages)
        header.append(package);
    QString csv = line(header);
    for (const TInventoryRow &tablet : tablets) {
        if (!tablet.Inventory.Read)
            continue;
        QStringList row{tablet.Position > 0 ? QString::number(tablet.Position) : QString(),
                        tablet.Serial, tablet.Cart};
        for (const QString &package : packages) {
            const auto code = tablet.Inventory.Packages.constFind(package);
            if (code == tablet.Inventory.Packages.cend())
                row.append(QString());
            else
                row.append(*code < 0 ? QStringLiteral("?") : QString::number(*code));
        }
        csv += line(row);
    }
    return csv;
}
