// A small console tool for the runner and process tests. Every write goes straight to the
// file descriptor, so the order of the two streams is the order of the calls.
//
//   silent                 prints nothing
//   args A B ...           prints each argument on a line of its own
//   interleave N           N lines "out i" on stdout and "err i" on stderr, alternating
//   big BYTES              numbered 8-digit lines, BYTES bytes in all
//   split                  Chinese UTF-8 text with every character cut between two writes
//   sleep MS               waits MS milliseconds, then prints "done"
//   daemon MS              leaves a child behind that holds the output open for MS
//                          milliseconds; prints the child's pid and ends at once
//   hold PATH MS           writes its pid to PATH (whole: written beside it and renamed),
//                          then waits MS milliseconds

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

void WriteAll(int fd, const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n <= 0)
            std::exit(3);
        p += n;
        left -= size_t(n);
    }
}

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "silent")
        return 0;
    if (mode == "args") {
        for (int i = 2; i < argc; ++i)
            WriteAll(1, std::string(argv[i]) + "\n");
        return 0;
    }
    if (mode == "interleave" && argc > 2) {
        const int n = std::atoi(argv[2]);
        for (int i = 0; i < n; ++i) {
            WriteAll(1, "out " + std::to_string(i) + "\n");
            WriteAll(2, "err " + std::to_string(i) + "\n");
        }
        return 0;
    }
    if (mode == "big" && argc > 2) {
        const long long total = std::atoll(argv[2]);
        std::string chunk;
        long long written = 0;
        for (long long line = 0; written < total; ++line) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%08lld\n", line);
            const long long take = std::min<long long>(9, total - written);
            chunk.append(buf, size_t(take));
            written += take;
            if (chunk.size() >= 65536) {
                WriteAll(1, chunk);
                chunk.clear();
            }
        }
        WriteAll(1, chunk);
        return 0;
    }
    if (mode == "split") {
        // "中文应用" in UTF-8, each 3-byte character cut after its first byte.
        const std::string text = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xBA\x94\xE7\x94\xA8";
        for (size_t i = 0; i < text.size(); i += 3) {
            WriteAll(1, text.substr(i, 1));
            Pause(30);
            WriteAll(1, text.substr(i + 1, 2));
            Pause(30);
        }
        WriteAll(1, "\n");
        return 0;
    }
    if (mode == "announce" && argc > 3) {
        WriteAll(1, std::string(argv[2]) + "\n");
        Pause(std::atoi(argv[3]));
        WriteAll(1, "done\n");
        return 0;
    }
    if (mode == "sleep" && argc > 2) {
        Pause(std::atoi(argv[2]));
        WriteAll(1, "done\n");
        return 0;
    }
    if (mode == "hold" && argc > 3) {
        const std::string path = argv[2];
        const std::string partial = path + ".part";
        const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return 4;
        WriteAll(fd, std::to_string(getpid()) + "\n");
        close(fd);
        if (std::rename(partial.c_str(), path.c_str()) != 0)
            return 4;
        Pause(std::atoi(argv[3]));
        return 0;
    }
    if (mode == "daemon" && argc > 2) {
        const pid_t child = fork();
        if (child < 0)
            return 4;
        if (child == 0) {
            Pause(std::atoi(argv[2]));
            _exit(0);
        }
        WriteAll(1, std::to_string(child) + "\n");
        return 0;
    }
    return 2;
}
