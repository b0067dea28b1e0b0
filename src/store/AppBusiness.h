#pragma once

#include <QImage>
#include <QList>
#include <QString>

// Library records: plain values. Database ids travel as decimal texts.

// Facts read from an APK.
struct TAppInfo {
    QString AppName;
    QString PackageName;
    QString Version;
};

// One app of the library.
struct TApkInfo {
    QString Id;
    QString GroupId;
    QString GroupName;
    QString ApkName;
    TAppInfo App;
};

// One app group.
struct TGroupInfo {
    QString Id;
    QString GroupName;
};

// One file or folder of the library.
struct TFileInfo {
    QString Id;
    QString FileName;
    QString FileSize;
    int FileKind = 0;
};

// Library operations and APK inspection follow (built with the library store).
