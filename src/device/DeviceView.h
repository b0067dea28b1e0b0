#pragma once

#include <QImage>
#include <QString>

// What the device registry needs from the device grid. The registry calls it only on the
// thread that owns the registry (the UI thread); worker passes queue their calls there, in
// the order they make them. The main window implements it; tests implement it too.
class IDeviceView {
public:
    virtual ~IDeviceView() = default;

    // A new row for a tablet, known by its key in the cart (TDeviceInfo::Key), at position,
    // with the thumbnail at imageIndex. New rows start ticked.
    virtual void AddRow(const QString &key, int position, int imageIndex) = 0;
    // Removes the last row (searching from the end) of key.
    virtual void RemoveRow(const QString &key) = 0;
    // Orders the rows by ascending position.
    virtual void SortRows() = 0;
    // Draws the row of key again (its name, battery or state changed).
    virtual void RedrawRow(const QString &key) = 0;
    // Appends a copy of picture (the current default device picture) to the thumbnail list
    // and gives its index. No index is given twice, so one held by a row never points at
    // another tablet's picture; the view may free a picture once its row is removed, and
    // then drops a late replacement of it.
    virtual int AppendThumbnail(const QImage &picture) = 0;
    // Replaces the thumbnail at index with a newly composed one.
    virtual void ReplaceThumbnail(int index, const QImage &thumbnail) = 0;
    // How the tablet of key stands against its cart's profile changed (its record's
    // ProfileState, ProfileGaps): only its tile needs drawing again.
    virtual void ProfileChanged(const QString &key) { RedrawRow(key); }
    // A tablet was added or removed (once per tablet, after the row change it announces).
    virtual void DeviceListChanged() = 0;
};
