// Runs one tool through the tool runner on a thread of its own, as the program's workers do,
// and waits for it: the process the tests kill to see that its tools die with it.
//
//   slatehub_run_tool_helper TOOL [ARGS...]

#include "common/TavFunction.h"

#include <QCoreApplication>
#include <QStringList>

#include <thread>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList argv2 = app.arguments().mid(1);
    if (argv2.isEmpty())
        return 2;
    TRunResult result;
    std::thread worker([&] { result = RunTool(argv2); });
    worker.join();
    return result.TimedOut || result.Stopped ? 1 : 0;
}
