#pragma once

// Inside of the simulator: the transport, streams and the tablet state behind TSimTablet.

#include "sim/TabletSim.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

constexpr uint32_t A_CNXN = 0x4e584e43;
constexpr uint32_t A_AUTH = 0x48545541;
constexpr uint32_t A_OPEN = 0x4e45504f;
constexpr uint32_t A_OKAY = 0x59414b4f;
constexpr uint32_t A_CLSE = 0x45534c43;
constexpr uint32_t A_WRTE = 0x45545257;
constexpr uint32_t A_VERSION = 0x01000001;
constexpr uint32_t MaxPayload = 256 * 1024;
constexpr uint32_t AuthToken = 1;
constexpr uint32_t AuthSignature = 2;
constexpr uint32_t AuthRsaPublicKey = 3;

// Little-endian 32-bit words, as adb messages and sync records carry them.
inline void PutU32(char *p, uint32_t v) {
    p[0] = char(v & 0xff);
    p[1] = char((v >> 8) & 0xff);
    p[2] = char((v >> 16) & 0xff);
    p[3] = char((v >> 24) & 0xff);
}

inline uint32_t GetU32(const char *p) {
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

class TConnection;

// One stream of a host connection, served by its own handler thread.
class TStream {
public:
    TStream(TConnection *conn, uint32_t localId, uint32_t remoteId)
        : LocalId(localId), RemoteId(remoteId), Conn(conn) {}

    const uint32_t LocalId;
    const uint32_t RemoteId;

    // Sends data in WRTE packets of at most the connection's payload size, each after the
    // peer acknowledged the previous one. False once the stream or connection is gone.
    bool Write(const QByteArray &data);
    // Exactly n bytes of what the host wrote; false when the stream ends first.
    bool ReadExact(qsizetype n, QByteArray *out);
    // Whatever the host wrote next (at least one byte); false at the end.
    bool ReadSome(QByteArray *out);
    bool IsOpen();

    // From the reader thread.
    void OnData(QByteArray data);
    void OnOkay();
    void OnClose(); // host closed the stream, or the connection ended

    bool HostClosed();

    TConnection *Conn;

private:
    bool NextPacket();
    std::mutex Mutex;
    std::condition_variable Cv;
    struct TPacket {
        QByteArray Data;
        bool Acknowledged = false;
    };
    std::deque<TPacket> Incoming;
    QByteArray Buffer;
    qsizetype BufferPos = 0;
    bool Closed = false;
    bool AwaitingOkay = false;
};

// One connection from an adb server, with its reader thread.
class TConnection : public std::enable_shared_from_this<TConnection> {
public:
    TConnection(TSimTabletImpl *tablet, int fd);
    ~TConnection();

    void Start(); // starts the reader thread (detached; tracked by the tablet)
    void Shutdown();
    bool Send(uint32_t command, uint32_t arg0, uint32_t arg1, const QByteArray &data = {});
    uint32_t PayloadMax() const { return MaxData.load(); }
    bool IsClosed() const { return Closed.load(); }
    // USB debugging allowed (or the tablet up) while the host waits for its CNXN: a real
    // tablet answers then on the same connection, so adb keeps its transport and its id.
    void Authorize();

    TSimTabletImpl *const Tablet;

private:
    void Run();
    void Dispatch(uint32_t command, uint32_t arg0, uint32_t arg1, QByteArray data);
    void Serve(std::shared_ptr<TStream> stream, QString service);

    std::mutex FdMutex;
    int Fd;
    bool FdClosed = false;
    std::mutex WriteMutex;
    std::atomic<bool> Closed{false};
    std::atomic<uint32_t> MaxData{4096};
    std::atomic<uint32_t> HostVersion{0x01000000};
    // Answers the host's CNXN (arguments hostVersion, hostMaxData) as a tablet that is up.
    void Connect(uint32_t hostVersion, uint32_t hostMaxData);

    std::atomic<bool> Online{false};
    std::mutex StateMutex; // State and the host's CNXN, between the reader and Authorize
    TSimAuthState State = TSimAuthState::Device;
    bool HostAsked = false;
    uint32_t HostArg0 = 0;
    uint32_t HostArg1 = 0;

    std::mutex StreamMutex;
    std::condition_variable StreamCv;
    std::map<uint32_t, std::shared_ptr<TStream>> Streams;
    uint32_t NextId = 1;
    int Handlers = 0;
};

// Threads for connection readers and stream handlers, kept for the cart's life: made ahead
// when the cart starts and added only when every one is busy. Few thread creations while
// tests fork adb clients, and no churn of short-lived threads.
class TThreadPool {
public:
    ~TThreadPool() { Stop(); }
    void Reserve(int threads);
    void Run(std::function<void()> job);
    void Stop(); // waits for the running jobs; queued ones are dropped

private:
    void Work();
    std::mutex Mutex;
    std::condition_variable Cv;
    std::deque<std::function<void()>> Jobs;
    std::vector<std::thread> Threads;
    int Idle = 0;
    bool Stopping = false;
};

// Sleeps for total in short slices; false as soon as cancel() turns true. For waits that a
// stream closed by the host must end: its close notifies nothing of the tablet's.
bool InterruptibleSleep(std::chrono::milliseconds total, const std::function<bool()> &cancel);
bool SleepUntil(std::chrono::steady_clock::time_point until, const std::function<bool()> &cancel);

// Shapes transfers to a rate shared by all streams that pass it (one tablet, or every
// tablet behind one root port).
class TThrottle {
public:
    using TClock = std::chrono::steady_clock;
    void SetRate(qint64 bytesPerSecond);
    // Books n bytes on the wire from now on and gives the time they have passed (now when
    // there is no limit). Bookings queue behind each other.
    TClock::time_point Book(qint64 n, TClock::time_point now);
    bool Limited() const { return HasLimit.load(); }

private:
    std::atomic<bool> HasLimit{false};
    std::mutex Mutex;
    qint64 Rate = 0;
    TClock::time_point Next{};
};

// When n bytes have passed both limits: they pass both at once, so the tighter one rules.
TThrottle::TClock::time_point BookLimits(TThrottle &tablet, TThrottle *rootPort, qint64 n,
                                         TThrottle::TClock::time_point now);

} // namespace sim

// The shell language (SimShell.cpp), pure functions of text.
namespace sim {

// One word of a command line; Quoted marks the characters that stood inside quotes or
// behind a backslash, which a glob does not expand.
struct TShellWord {
    QString Text;
    std::vector<bool> Quoted;
    bool HasGlob() const;
};

// "2>&1", "> /dev/null", "< file": the descriptor, the operator and its target word.
struct TShellRedirect {
    int Fd = 1;
    QString Op; // "<", ">", ">>", ">&", "<&"
    TShellWord Target;
};

// A command and the operator that joins it to the next one ("", ";", "&&", "||").
struct TShellCommand {
    std::vector<TShellWord> Words;
    std::vector<TShellRedirect> Redirects;
    QString Next;
};

// Splits a command line as a POSIX shell does (single and double quotes, backslashes,
// ";", "&&", "||", redirections). False for an unterminated quote.
bool ParseShellLine(const QString &line, std::vector<TShellCommand> *commands);
// Matches one file name against one glob component (*, ?, [...]), quoted characters
// literal; a leading "." is matched only by a literal ".".
bool GlobMatch(const TShellWord &pattern, qsizetype from, qsizetype to, const QString &name);

// The screen (SimScreen.cpp): a colour per serial, the serial and "ON"/"OFF" written on it;
// textured: a home screen (wallpaper, icons, text lines) whose PNG is as large as a real
// tablet's, a few hundred KB. The same arguments give the same bytes.
QByteArray GeneratePng(const QString &serial, bool screenOn, int width, int height,
                       bool textured = false);

} // namespace sim

struct TSimTabletImpl : std::enable_shared_from_this<TSimTabletImpl> {
    TTabletSimImpl *Cart = nullptr;
    int Index = 0;
    int Port = 0;
    QString Root; // storage, trailing "/"

    mutable std::mutex Mutex; // guards the fields below
    TSimTabletProfile Profile;
    bool Plugged = true;
    bool Powered = true;
    bool ScreenOn = true;
    bool MkdirDenied = false;
    QString RmError; // rm fails on every existing path with these words
    bool RebootDenied = false;
    bool Flood = false;       // shell/exec answers never end
    bool InstallHang = false; // pm install and uninstall wait while set
    QString NextInstallFailure;
    bool UnplugAfterPush = false;
    std::chrono::milliseconds CommandDelay{0};
    QStringList Packages;
    QMap<QString, qint64> VersionCodes;    // of Packages, from the APK's badging
    std::map<QString, QStringList> Splits; // package -> the splits it was installed with
    // Install sessions of "pm install-create": the APKs written so far lie in Folder.
    struct TSession {
        QString Folder;
        bool Replace = false;
        QStringList Names;
    };
    std::map<int, TSession> Sessions;
    int NextSession = 1200000000;
    QStringList Log;
    QByteArray PngCache[2][2]; // [landscape][screen on]
    TSimTimingTable Timing;    // of Profile.Timing
    std::chrono::steady_clock::time_point LastRegistration{};

    sim::TThrottle Throttle;
    std::shared_ptr<sim::TThrottle> HubThrottle; // shared by the tablets of one root port

    // Waits until n bytes may pass the tablet's own limit and its root port's.
    bool PassLimits(qint64 n, const std::function<bool()> &cancelled);
    bool Limited();

    // Listener and connections.
    std::mutex PortMutex; // one open or close at a time
    std::mutex NetMutex;
    int ListenFd = -1;
    std::thread AcceptThread;
    std::vector<std::weak_ptr<sim::TConnection>> Connections;
    std::condition_variable ThreadsCv;
    int LiveThreads = 0;             // connection readers still running
    std::atomic<int> LiveStreams{0}; // stream handlers still running, over all connections

    bool Listen(QString *error); // opens Port (picks one when 0)
    void OpenPort();             // listener + accept thread
    void ClosePort(bool wait);   // listener and connections; wait: for their threads too
    void DropConnections();
    // Authorizes every live host connection; false when there is none.
    bool AuthorizeConnections();
    bool Online() const; // plugged and powered
    bool HasConnection();
    bool IsListening();
    int LiveConnectionCount();

    QString Serial() const { return QStringLiteral("emulator-%1").arg(Port - 1); }
    QString HostPath(const QString &devicePath) const;

    // Services. Shell (SimTablet.cpp): a command line, or one per line of input.
    void ServeShell(sim::TStream &stream, const QString &command, bool raw);
    // cancelled: the host has gone (a command that waits ends when it turns true).
    QByteArray RunShell(const QString &command, const std::function<bool()> &cancelled);
    void PowerOff();
    bool Cancelled(sim::TStream &stream) const;
    bool HasExecService() const; // "exec:" came with Android 5.0
    // Sync (SimSync.cpp): push and pull.
    void ServeSync(sim::TStream &stream);
    // Screen (SimScreen.cpp): the PNG screencap gives now.
    QByteArray ScreenPng();

private:
    QStringList ExpandWord(const sim::TShellWord &word) const;
    // Commands (SimCommands.cpp): one command with its words expanded; false for a failure.
    bool RunCommand(const QStringList &argv, QByteArray *out,
                    const std::function<bool()> &cancelled);
    bool Df(const TSimTabletProfile &profile, const QStringList &paths, QByteArray *out);
    bool Pm(const QStringList &args, QByteArray *out, const std::function<bool()> &cancelled);
    // ls -l / -R / -a in the tablet's userland's form (toolbox or toybox, as its df).
    bool LongListing(const TSimTabletProfile &profile, const QString &flags,
                     const QStringList &paths, QByteArray *out);
    QByteArray DumpsysPackage(const TSimTabletProfile &profile, const QString &package);
    bool WaitWhileInstallHangs(const std::function<bool()> &cancelled); // false: cancelled
    // The session commands of pm (Android 5 and later); false when sub is none of them.
    bool PmSession(const QString &sub, const QStringList &args, QByteArray *out,
                   const std::function<bool()> &cancelled, bool *handled);
    // What the package manager says of the APKs of one install, "" when it installs them:
    // "INSTALL_FAILED_...: words". package, splits and versionCode get what they hold.
    QString JudgeInstall(const QStringList &apks, bool replace, bool wholeSet, QString *package,
                         QStringList *splits, qint64 *versionCode = nullptr);
    // exec:pm install-write ... - : the APK comes on the stream.
    bool ServeInstallWrite(sim::TStream &stream, const QString &command);
    // The sync requests that carry more than one record.
    bool SyncList(sim::TStream &stream, const QString &path);
    bool SyncSend(sim::TStream &stream, const QString &profile);
    bool SyncRecv(sim::TStream &stream, const QString &path);
};

struct TTabletSimImpl {
    QString StorageDir;
    int ServerPort = 5037;
    QString Aapt;
    mutable std::mutex Mutex;
    std::vector<std::shared_ptr<TSimTabletImpl>> Tablets;
    std::vector<std::unique_ptr<TSimTablet>> Handles;
    std::atomic<bool> Started{false};
    QString Error;

    std::atomic<int> Installs{0};
    std::atomic<int> MaxInstalls{0};

    // Files being received (sync SEND): a start (+1) or end (-1) per tablet, in order, since
    // the last reset, so that the most at once can be told for any grouping of tablets.
    mutable std::mutex TransferMutex;
    std::vector<std::pair<int, int>> TransferEvents; // tablet index, +1 / -1
    std::map<int, int> TransfersNow;                 // tablet index -> files being received
    void TransferStarted(int index);
    void TransferEnded(int index);

    // The root-port limits of Real tablets, per (bus, root port) of the default layout.
    std::map<std::pair<int, int>, std::shared_ptr<sim::TThrottle>> ProfileRootPorts;
    std::shared_ptr<sim::TThrottle> ProfileRootPort(const TSimTabletImpl &tablet); // Mutex held

    sim::TThreadPool Pool;
    std::thread Registrar;
    std::mutex RegistrarMutex;
    std::condition_variable RegistrarCv;
    bool RegistrarStop = false;
    void RegistrarLoop();
};
