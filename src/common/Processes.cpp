#include "common/TavFunction.h"

#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

void LowerThreadPriority() {
    const pid_t tid = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, id_t(tid));
    if (errno == 0)
        setpriority(PRIO_PROCESS, id_t(tid), current + 2);
}
