#pragma once

#include "jobs/JobThread.h"

// Switches every tablet of the list off, tablet after tablet. Tests only its own termination
// request between commands.
class TShutdownThread : public TJobThread {
public:
    explicit TShutdownThread(TDeviceList devices);

protected:
    void Run() override;
};
