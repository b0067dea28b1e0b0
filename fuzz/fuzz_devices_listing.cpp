// "adb devices" as the registry reads it, and as the command line's devices command reads
// and prints it: the serials and states are the tablets' own words and land in its table.

#include "FuzzSupport.h"

#include "cli/CliFormat.h"
#include "device/DeviceParse.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    FuzzInitQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString output = FuzzText(data, size);
    ParseDeviceListing(output);
    bool listed = false;
    const QList<TListedDevice> listing = ParseDeviceStates(output, &listed);
    if (!listed) {
        OneLine(output);
        return 0;
    }
    QList<TCliDevice> devices;
    for (qsizetype i = 0; i < listing.size(); ++i) {
        TCliDevice device;
        device.Position = static_cast<int>(i % 3); // ties, and tablets without a position
        device.Serial = listing.at(i).Serial;
        device.State = listing.at(i).State;
        device.Model = device.Serial; // details are tablet-given text too
        devices.append(device);
    }
    SortDevices(&devices);
    FormatDevicesText(devices);
    FormatDevicesJson(devices);
    QStringList missing;
    const QStringList serials = listing.isEmpty() ? QStringList() : QStringList{listing[0].Serial};
    SelectDevices(devices, serials, {1, 7}, &missing);
    return 0;
}
