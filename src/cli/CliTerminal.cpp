#include "cli/CliTerminal.h"

#include "cli/CliFormat.h"
#include "common/SmallFile.h"
#include "common/TavFunction.h"

#include <QRegularExpression>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal whose echo is off, and its former settings, for the signal handler.
volatile sig_atomic_t echoOffFd = -1;
termios savedTerminal{};

void RestoreTerminalAndDie(int signalNumber) {
    const int fd = echoOffFd;
    if (fd >= 0)
        tcsetattr(fd, TCSAFLUSH, &savedTerminal);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

constexpr int CaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void WriteAll(int fd, const QByteArray &bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

} // namespace

bool ReadPasswordFile(const QString &path, QString *password, QString *error, QString *warning) {
    const QString shown = ShownSafely(path);
    const TSmallFile file = ReadSmallFile(path);
    if (file.Status != TSmallFileStatus::Read) {
        *error = QStringLiteral("The password file %1 %2.").arg(shown, file.Error);
        return false;
    }
    QByteArray bytes = file.Bytes;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QString text = QString::fromUtf8(bytes);
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (end >= 0)
        text.truncate(end);
    if (text.isEmpty()) {
        *error =
            QStringLiteral("The password file %1 holds no password on its first line.").arg(shown);
        return false;
    }
    if (warning && (file.Mode & (S_IRGRP | S_IROTH)))
        *warning = QStringLiteral("Warning: other users may read the password file %1.").arg(shown);
    *password = text;
    return true;
}

bool ReadPasswordFromTerminal(const QString &prompt, QString *password, QString *error) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("No terminal to ask for the library password; "
                                "give it with --password-file FILE.");
        return false;
    }
    termios current{};
    const bool isTerminal = tcgetattr(fd, &current) == 0;
    struct sigaction oldActions[std::size(CaughtSignals)];
    if (isTerminal) {
        savedTerminal = current;
        struct sigaction action {};
        action.sa_handler = RestoreTerminalAndDie;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(CaughtSignals); ++i)
            sigaction(CaughtSignals[i], &action, &oldActions[i]);
        echoOffFd = fd;
        termios silent = current;
        silent.c_lflag &= ~tcflag_t(ECHO);
        silent.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &silent);
    }
    WriteAll(fd, prompt.toUtf8());

    std::string line;
    bool gotLine = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (c == '\n') {
            gotLine = true;
            break;
        }
        line.push_back(c);
    }

    if (isTerminal) {
        tcsetattr(fd, TCSAFLUSH, &savedTerminal);
        echoOffFd = -1;
        for (size_t i = 0; i < std::size(CaughtSignals); ++i)
            sigaction(CaughtSignals[i], &oldActions[i], nullptr);
    }
    ::close(fd);

    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!gotLine && line.empty()) {
        *error = QStringLiteral("No password given.");
        return false;
    }
    *password = QString::fromUtf8(line.data(), qsizetype(line.size()));
    return true;
}

bool AskYesNo(const QString &question) {
    // The question may name a file from outside.
    QTextStream err(stderr);
    err << ShownSafely(question) << " [y/N] " << Qt::flush;
    QTextStream in(stdin);
    QString answer;
    if (!in.readLineInto(&answer))
        return false;
    answer = answer.trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}
