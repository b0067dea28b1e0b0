#include "SshdFixture.h"

#include "sim/testing/SimFixture.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <csignal>

#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString SshdPath = QStringLiteral("/usr/sbin/sshd");
const QString KeygenPath = QStringLiteral("/usr/bin/ssh-keygen");

// The parent of each process, from /proc/PID/stat (the field after the command's
// parentheses, which may hold blanks).
QMap<qint64, qint64> Parents() {
    QMap<qint64, qint64> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (close > 0 && fields.size() > 1)
            parents.insert(pid, fields.at(1).toLongLong());
    }
    return parents;
}

QList<qint64> Descendants(qint64 root) {
    const QMap<qint64, qint64> parents = Parents();
    QList<qint64> found;
    QList<qint64> todo{root};
    while (!todo.isEmpty()) {
        const qint64 parent = todo.takeFirst();
        for (auto it = parents.cbegin(); it != parents.cend(); ++it)
            if (it.value() == parent) {
                found.append(it.key());
                todo.append(it.key());
            }
    }
    return found;
}

bool Alive(qint64 pid) {
    return QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

QString ReadAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool WriteAll(const QString &path, const QString &text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.toUtf8()) == text.toUtf8().size();
}

} // namespace

TSshdFixture::TSshdFixture() = default;

TSshdFixture::~TSshdFixture() {
    StopServer();
}

QString TSshdFixture::Folder() const {
    return dir.path() + u'/';
}
QString TSshdFixture::IdentityFile() const {
    return Folder() + QStringLiteral("user_key");
}
QString TSshdFixture::OtherIdentityFile() const {
    return Folder() + QStringLiteral("other_key");
}
QString TSshdFixture::KnownHostsFile() const {
    return Folder() + QStringLiteral("known_hosts");
}
QString TSshdFixture::OtherKnownHostsFile() const {
    return Folder() + QStringLiteral("other_known_hosts");
}
QString TSshdFixture::EmptyKnownHostsFile() const {
    return Folder() + QStringLiteral("empty_known_hosts");
}
QString TSshdFixture::LogText() const {
    return ReadAll(Folder() + QStringLiteral("sshd.log"));
}

bool TSshdFixture::Fail(const QString &why) {
    error = why;
    return false;
}

bool TSshdFixture::Start() {
    if (!QFileInfo(SshdPath).isExecutable() || !QFileInfo(KeygenPath).isExecutable())
        return Fail(QStringLiteral("%1 or %2 is missing (openssh-server, openssh-client)")
                        .arg(SshdPath, KeygenPath));
    if (!dir.isValid())
        return Fail(QStringLiteral("no temporary folder"));
    if (geteuid() == 0) {
        // What the system's service makes at its start (RuntimeDirectory=sshd).
        struct stat info {};
        if (stat("/run/sshd", &info) != 0 && mkdir("/run/sshd", 0755) != 0)
            return Fail(QStringLiteral("sshd as root needs /run/sshd, which cannot be made"));
    }
    for (const char *name : {"host_key", "other_host_key", "user_key", "other_key"}) {
        const QString path = Folder() + QString::fromLatin1(name);
        const QString out =
            SimRunProcess(KeygenPath,
                          {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                           QStringLiteral("-N"), QString(), QStringLiteral("-C"),
                           QStringLiteral("slatehub-test"), QStringLiteral("-f"), path},
                          30000);
        if (!QFile::exists(path) || !QFile::exists(path + QStringLiteral(".pub")))
            return Fail(QStringLiteral("ssh-keygen made no key: %1").arg(out));
    }
    port = PickFreePort(33000, 34000);
    if (port == 0)
        return Fail(QStringLiteral("no free port"));
    const QString name = QStringLiteral("[127.0.0.1]:%1 ").arg(port);
    const passwd *account = getpwuid(geteuid());
    const QString config =
        QStringLiteral("ListenAddress 127.0.0.1:%1\n"
                       "HostKey %2host_key\n"
                       "PidFile none\n"
                       "AuthorizedKeysFile %2authorized_keys\n"
                       // The temporary folder lies in /tmp, open to every account.
                       "StrictModes no\n"
                       "UsePAM no\n"
                       "PasswordAuthentication no\n"
                       "KbdInteractiveAuthentication no\n"
                       "PermitRootLogin prohibit-password\n"
                       "AllowUsers %3\n"
                       "AllowTcpForwarding local\n"
                       "X11Forwarding no\n"
                       "AllowAgentForwarding no\n"
                       "PermitTTY no\n"
                       "LogLevel VERBOSE\n")
            .arg(port)
            .arg(Folder(), QString::fromLocal8Bit(account ? account->pw_name : "nobody"));
    if (!WriteAll(Folder() + QStringLiteral("sshd_config"), config) ||
        !WriteAll(Folder() + QStringLiteral("authorized_keys"),
                  ReadAll(IdentityFile() + QStringLiteral(".pub"))) ||
        !WriteAll(KnownHostsFile(), name + ReadAll(Folder() + QStringLiteral("host_key.pub"))) ||
        !WriteAll(OtherKnownHostsFile(),
                  name + ReadAll(Folder() + QStringLiteral("other_host_key.pub"))) ||
        !WriteAll(EmptyKnownHostsFile(), QString()))
        return Fail(QStringLiteral("the files of sshd cannot be written"));
    const QString test = SimRunProcess(
        SshdPath,
        {QStringLiteral("-t"), QStringLiteral("-f"), Folder() + QStringLiteral("sshd_config")},
        30000);
    if (!test.trimmed().isEmpty())
        return Fail(QStringLiteral("sshd refuses its configuration: %1").arg(test.trimmed()));
    return StartServer() && Probe();
}

bool TSshdFixture::StartServer() {
    StopServer();
    const QString log = Folder() + QStringLiteral("sshd.log");
    QFile::remove(log);
    sshd = std::make_unique<QProcess>();
    sshd->setProgram(SshdPath);
    sshd->setArguments({QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                        Folder() + QStringLiteral("sshd_config")});
    sshd->setStandardInputFile(QProcess::nullDevice());
    sshd->setProcessChannelMode(QProcess::MergedChannels);
    sshd->setStandardOutputFile(log);
    sshd->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    sshd->start();
    if (!sshd->waitForStarted(10000))
        return Fail(QStringLiteral("sshd does not start: %1").arg(sshd->errorString()));
    const QString listening = QStringLiteral("Server listening on 127.0.0.1 port %1.").arg(port);
    const bool up = SimWaitUntil(
        [&] { return LogText().contains(listening) || sshd->state() == QProcess::NotRunning; },
        std::chrono::seconds(20));
    if (!up || !LogText().contains(listening))
        return Fail(QStringLiteral("sshd does not listen: %1").arg(LogText().trimmed()));
    return true;
}

void TSshdFixture::StopServer() {
    if (!sshd)
        return;
    const qint64 listener = sshd->processId();
    QList<qint64> all = listener > 0 ? Descendants(listener) : QList<qint64>{};
    if (listener > 0)
        all.prepend(listener);
    for (const qint64 pid : all)
        kill(pid_t(pid), SIGTERM);
    sshd->waitForFinished(10000);
    SimWaitUntil(
        [&] {
            for (const qint64 pid : all)
                if (Alive(pid))
                    return false;
            return true;
        },
        std::chrono::seconds(10));
    sshd.reset();
}

QList<qint64> TSshdFixture::ConnectionProcesses() const {
    if (!sshd || sshd->state() != QProcess::Running)
        return {};
    const QMap<qint64, qint64> parents = Parents();
    QList<qint64> children;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it)
        if (it.value() == sshd->processId())
            children.append(it.key());
    if (children.size() != 1)
        return {};
    return QList<qint64>{children.front()} + Descendants(children.front());
}

bool TSshdFixture::Probe() {
    const QString out = SimRunProcess(
        QStringLiteral("/usr/bin/ssh"),
        {QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-o"),
         QStringLiteral("BatchMode=yes"), QStringLiteral("-o"),
         QStringLiteral("IdentitiesOnly=yes"), QStringLiteral("-o"),
         QStringLiteral("ConnectTimeout=10"), QStringLiteral("-i"), IdentityFile(),
         QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + KnownHostsFile(),
         QStringLiteral("-p"), QString::number(port), QStringLiteral("--"),
         QStringLiteral("127.0.0.1"), QStringLiteral("true")},
        30000);
    if (!out.contains(QStringLiteral("Permission denied")))
        return true;
    QString why;
    for (const QString &line : LogText().split(u'\n'))
        if (line.contains(QStringLiteral("not allowed")))
            why = line.trimmed();
    return Fail(QStringLiteral("sshd lets this account not log in: %1")
                    .arg(why.isEmpty() ? out.trimmed() : why));
}
