#pragma once

// A private OpenSSH server on a loopback port, for tests of SSH tunnels:
//
//     TSshdFixture sshd;
//     if (!sshd.Start())
//         GTEST_SKIP() << qPrintable(sshd.ErrorText());
//     // ssh -F /dev/null -i sshd.IdentityFile() -o UserKnownHostsFile=sshd.KnownHostsFile()
//     //     -p sshd.Port() -- 127.0.0.1
//
// Everything it uses is made for it in a temporary folder: a host key, a user key that its
// authorized_keys lists and one that it does not, and known_hosts files with the right host
// key, another one and none. It logs in the account the test runs as, root or not (then
// sshd runs without privilege separation and can serve no one else). As root sshd wants its
// privilege separation folder /run/sshd, which the fixture makes when missing, as the
// system's service would. Start fails with the reason when sshd is missing or refuses to run;
// tests skip then. Nothing of the account's own SSH setup is read or written.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class TSshdFixture {
public:
    TSshdFixture();
    ~TSshdFixture();
    TSshdFixture(const TSshdFixture &) = delete;
    TSshdFixture &operator=(const TSshdFixture &) = delete;

    // Makes the keys and the configuration, then starts sshd on a free port.
    bool Start();
    QString ErrorText() const { return error; }

    // Stops sshd and every connection it serves (each runs in a session of its own), as when
    // the cart PC goes down; StartServer starts it again on the same port with the same keys.
    void StopServer();
    bool StartServer();
    // The processes serving the one open connection (the one per connection and those it
    // started); empty when there is none or several.
    QList<qint64> ConnectionProcesses() const;

    int Port() const { return port; }
    qint64 Pid() const { return sshd ? sshd->processId() : 0; } // the listening sshd
    QString IdentityFile() const;                               // a key authorized_keys lists
    QString OtherIdentityFile() const;                          // a key it does not
    QString KnownHostsFile() const;      // the host's key, as "[127.0.0.1]:PORT"
    QString OtherKnownHostsFile() const; // another key for the same name
    QString EmptyKnownHostsFile() const;
    QString Folder() const;  // the temporary folder, with a trailing "/"
    QString LogText() const; // what sshd wrote

private:
    bool Fail(const QString &why);
    // Whether sshd lets the account log in with the authorized key; a locked account (as
    // "nobody" is) gets only "Permission denied".
    bool Probe();

    QTemporaryDir dir;
    std::unique_ptr<QProcess> sshd;
    int port = 0;
    QString error;
};
