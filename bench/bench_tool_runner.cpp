// How the tool runner (QProcess) serves many threads at once: 64 threads each run a small
// tool again and again, the way refresh, screenshot and job workers do with adb. For
// comparison the same load runs on one thread, and on 64 threads through posix_spawn with a
// plain poll loop. Prints runs per second and the latency of single runs.
//
//   bench_tool_runner [threads=64] [runs-per-thread=40] [tool=/bin/echo]

#include "common/TavFunction.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// posix_spawn with one merged pipe, read until the child has ended.
std::string SpawnAndCapture(const std::string &tool, const std::string &arg) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return "CreatePipe error";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char *> argv = {const_cast<char *>(tool.c_str()), const_cast<char *>(arg.c_str()),
                                nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, size_t(n));
        }
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return out;
}

struct TFigures {
    double seconds = 0;
    int runs = 0;
    int wrong = 0;
    std::vector<double> latenciesMs;
};

TFigures Measure(int threads, int runsPerThread, const std::function<bool()> &runOnce) {
    TFigures figures;
    std::mutex lock;
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            std::vector<double> mine;
            for (int i = 0; i < runsPerThread; ++i) {
                const auto begin = Clock::now();
                if (!runOnce())
                    ++wrong;
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            }
            std::lock_guard guard(lock);
            figures.latenciesMs.insert(figures.latenciesMs.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.runs = threads * runsPerThread;
    figures.wrong = wrong;
    std::sort(figures.latenciesMs.begin(), figures.latenciesMs.end());
    return figures;
}

void Print(const char *name, int threads, const TFigures &f) {
    const auto at = [&](double q) {
        return f.latenciesMs.empty() ? 0.0
                                     : f.latenciesMs[size_t(q * double(f.latenciesMs.size() - 1))];
    };
    std::printf("%-28s threads=%3d runs=%5d  %8.0f runs/s  latency p50=%6.2f ms p99=%7.2f ms "
                "max=%7.2f ms  wrong=%d\n",
                name, threads, f.runs, f.runs / f.seconds, at(0.5), at(0.99), at(1.0), f.wrong);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int threads = argc > 1 ? std::atoi(argv[1]) : 64;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 40;
    const QString tool = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/bin/echo");
    const QString expected = QStringLiteral("slatehub\n");

    const auto viaRunner = [&] {
        return RunTool({tool, QStringLiteral("slatehub")}).Output == expected;
    };
    const std::string toolBytes = tool.toStdString();
    const auto viaSpawn = [&] { return SpawnAndCapture(toolBytes, "slatehub") == "slatehub\n"; };

    std::printf("tool %s, %d hardware threads\n", toolBytes.c_str(),
                int(std::thread::hardware_concurrency()));
    Print("RunTool (QProcess)", 1, Measure(1, runs * 4, viaRunner));
    Print("RunTool (QProcess)", threads, Measure(threads, runs, viaRunner));
    Print("posix_spawn + read", 1, Measure(1, runs * 4, viaSpawn));
    Print("posix_spawn + read", threads, Measure(threads, runs, viaSpawn));
    return 0;
}
