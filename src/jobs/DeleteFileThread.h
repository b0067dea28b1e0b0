#pragma once

#include "jobs/JobThread.h"

// Empties the sync folder of every tablet of the list (the folder itself stays), tablet after
// tablet. Tests only its own termination request between commands.
class TDeleteFileThread : public TJobThread {
public:
    explicit TDeleteFileThread(TDeviceList devices);

protected:
    void Run() override;
};
