// One instance per desktop session, at the socket: who may connect, what a peer that sends
// anything but the request gets, and what an instance leaves behind when it ends.
#include "RowLabel.h"
#include "app/DesktopSession.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

// A raw client of the instance's socket, as another program of the same user would be.
UniqueFd connectTo(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof address.sun_path)
        return {};
    std::copy(name.begin(), name.end(), address.sun_path);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

// Everything the instance sends until it hangs up, running the event loop meanwhile; nothing
// where it does not hang up within the time.
std::optional<QByteArray> readUntilHungUp(int fd, int timeoutMs = 5000) {
    QByteArray got;
    const bool hungUp = QTest::qWaitFor(
        [&] {
            char chunk[256];
            for (;;) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0) {
                    got.append(chunk, n);
                    continue;
                }
                return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            }
        },
        timeoutMs);
    return hungUp ? std::optional(got) : std::nullopt;
}

bool sendAll(int fd, QByteArrayView bytes) {
    return ::send(fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

TEST(SingleInstance, TheSocketIsTheUsersAloneWhateverTheUmask) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // With nothing masked, a socket bound as it comes would be open to every user.
    const mode_t previous = ::umask(0);
    SingleInstance first(u"korvane-test-mode"_s, folder.path());
    const SingleInstance::Role role = first.claim();
    ::umask(previous);
    ASSERT_EQ(role, SingleInstance::Role::First);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(first.socketPath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, mode_t(0600));
}

struct PeerCase {
    const char* label;
    std::vector<QByteArray> sends; // each sent after the event loop ran
    bool closeWriting;             // the peer then says it sends no more
    QByteArray answer;             // what the instance sends before it hangs up
    int raises;
};

class SingleInstancePeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(SingleInstancePeers, OnlyTheWholeRequestLineBringsTheWindowForward) {
    const PeerCase& row = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SingleInstance first(u"korvane-test-peer"_s, folder.path());
    ASSERT_EQ(first.claim(), SingleInstance::Role::First);
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);

    const UniqueFd peer = connectTo(first.socketPath());
    ASSERT_TRUE(peer);
    for (const QByteArray& bytes : row.sends) {
        ASSERT_TRUE(sendAll(peer.get(), bytes));
        QTest::qWait(50);
    }
    if (row.closeWriting)
        ::shutdown(peer.get(), SHUT_WR);
    const std::optional<QByteArray> answer = readUntilHungUp(peer.get());
    ASSERT_TRUE(answer) << "the instance kept the connection open";
    EXPECT_EQ(*answer, row.answer);
    EXPECT_EQ(raised.count(), row.raises);

    // Whatever that peer did, the next start is still answered.
    SingleInstance::Role secondRole = SingleInstance::Role::Alone;
    std::unique_ptr<QThread> second(QThread::create([&] {
        SingleInstance again(u"korvane-test-peer"_s, folder.path());
        secondRole = again.claim();
    }));
    second->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->isFinished(); }, 30'000));
    EXPECT_EQ(secondRole, SingleInstance::Role::Forwarded);
    EXPECT_EQ(raised.count(), row.raises + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SingleInstancePeers,
    ::testing::Values(PeerCase{"request_in_pieces", {"ra", "is", "e\n"}, false, "raised\n", 1},
                      PeerCase{"request_then_more", {"raise\nraise\n"}, false, "raised\n", 1},
                      PeerCase{"another_line", {"hello\n"}, false, {}, 0},
                      PeerCase{"the_answer_sent_back", {"raised\n"}, false, {}, 0},
                      PeerCase{"other_case", {"RAISE\n"}, false, {}, 0},
                      PeerCase{"no_line_end_then_done", {"raise"}, true, {}, 0},
                      PeerCase{"nothing_then_done", {}, true, {}, 0},
                      PeerCase{"long_line_without_end", {QByteArray(200, 'x')}, false, {}, 0}),
    test::RowLabel());

TEST(SingleInstance, AnInstanceThatEndsLeavesNothingAndTheNextStartRunsTheWindow) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString socketPath;
    {
        SingleInstance first(u"korvane-test-end"_s, folder.path());
        ASSERT_EQ(first.claim(), SingleInstance::Role::First);
        socketPath = first.socketPath();
        ASSERT_TRUE(QFile::exists(socketPath));
    }
    EXPECT_FALSE(QFile::exists(socketPath));
    EXPECT_FALSE(QFile::exists(socketPath + u".lock"_s));
    EXPECT_FALSE(connectTo(socketPath));
    SingleInstance next(u"korvane-test-end"_s, folder.path());
    EXPECT_EQ(next.claim(), SingleInstance::Role::First);
}

// ---- one instance per desktop session, through SingleInstance ----

TEST(DesktopSession, KeysNameTheUserAndTheDisplay) {
    EXPECT_EQ(desktopSessionKey(1000, u"xcb"_s, {}, u":1"_s), u"korvane-1000-_1"_s);
    // The screen number names the same display.
    EXPECT_EQ(desktopSessionKey(1000, u"xcb"_s, {}, u":1.0"_s),
              desktopSessionKey(1000, u"xcb"_s, {}, u":1"_s));
    EXPECT_NE(desktopSessionKey(1000, u"xcb"_s, {}, u":1"_s), desktopSessionKey(1000, u"xcb"_s, {}, u":2"_s));
    EXPECT_NE(desktopSessionKey(1000, u"xcb"_s, {}, u":1"_s), desktopSessionKey(1001, u"xcb"_s, {}, u":1"_s));
    EXPECT_NE(desktopSessionKey(1000, u"xcb"_s, {}, u"host:1"_s),
              desktopSessionKey(1000, u"xcb"_s, {}, u":1"_s));
    EXPECT_EQ(desktopSessionKey(1000, u"wayland"_s, u"wayland-1"_s, u":0"_s), u"korvane-1000-wayland-1"_s);
    // No display, no session: each start runs alone.
    EXPECT_EQ(desktopSessionKey(1000, u"offscreen"_s, {}, {}), QString());
    EXPECT_EQ(desktopSessionKey(1000, u"xcb"_s, {}, {}), QString());
    // Nothing of the display's text can leave the folder.
    EXPECT_EQ(desktopSessionKey(0, u"wayland"_s, u"../../x/y"_s, {}), u"korvane-0-.._.._x_y"_s);
}

TEST(DesktopSession, OneInstancePerSessionAndAStaleLockIsTakenOver) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto first = std::make_unique<SingleInstance>(u"korvane-test-a"_s, folder.path());
    ASSERT_EQ(first->claim(), SingleInstance::Role::First);
    QSignalSpy raised(first.get(), &SingleInstance::raiseRequested);

    // A second claim in the same session is answered by the first, from another thread
    // (the second process blocks while the first's event loop runs).
    SingleInstance::Role secondRole = SingleInstance::Role::Alone;
    std::unique_ptr<QThread> second(QThread::create([&] {
        SingleInstance again(u"korvane-test-a"_s, folder.path());
        secondRole = again.claim();
    }));
    second->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->isFinished(); }, 30'000));
    EXPECT_EQ(secondRole, SingleInstance::Role::Forwarded);
    EXPECT_EQ(raised.count(), 1);

    // Another display's session never sees it.
    SingleInstance other(u"korvane-test-b"_s, folder.path());
    EXPECT_EQ(other.claim(), SingleInstance::Role::First);
}

TEST(DesktopSession, WhatACrashedInstanceLeftDoesNotStopTheNextStart) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(u"korvane-test-c"_s);
    // A lock naming a process that no longer runs, and a socket file nobody listens on.
    {
        QProcess gone;
        gone.start(u"true"_s, QStringList());
        ASSERT_TRUE(gone.waitForStarted());
        const qint64 pid = gone.processId();
        ASSERT_TRUE(gone.waitForFinished());
        QFile lock(path + u".lock"_s);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(pid) + "\nkorvane\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    QFile socketFile(path);
    ASSERT_TRUE(socketFile.open(QIODevice::WriteOnly));
    socketFile.close();
    SingleInstance next(u"korvane-test-c"_s, folder.path());
    EXPECT_EQ(next.claim(), SingleInstance::Role::First);
}

} // namespace
} // namespace korvane
