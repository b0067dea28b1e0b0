#pragma once

#include "jobs/JobThread.h"

// Removes the chosen packages from every tablet of the list, tablet after tablet, on this one
// thread. Tests only its own termination request between commands.
class TUninstallAppThread : public TJobThread {
public:
    TUninstallAppThread(TDeviceList devices, QStringList packageNames);

protected:
    void Run() override;

private:
    QStringList packageNames;
};
