// The client socket against a real peer on loopback: what reaches the owner,
// when, and what a blocking call does meanwhile.
#include "ClientSocket.h"
#include "EventLoop.h"
#include "LoopbackPeer.h"
#include "net/TcpOptions.h"

#include <QCoreApplication>
#include <QtTest>

#include <csignal>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Stands in for the window that owns the socket: it counts notifications and hands receives to a
// handler each test can set. `depth` is raised on entry and lowered on exit, so a notification
// delivered while an earlier one is still being handled pushes `maxDepth` to 2. A test that
// expects 1 thereby proves that deliveries did not nest.
struct Owner : platform::MessageTarget {
    std::function<void()> onReceive;
    int receives = 0;
    int closes = 0;
    int depth = 0;
    int maxDepth = 0;
    platform::LResult SendMessage(unsigned message, platform::WParam w, platform::LParam l) override
    {
        Q_ASSERT(w == 0 && l == 0);
        maxDepth = std::max(maxDepth, ++depth);
        if (message == WM_CLIENT_RECEIVE) {
            ++receives;
            if (onReceive)
                onReceive();
        } else if (message == WM_CLIENT_CLOSE) {
            ++closes;
        }
        --depth;
        return 0;
    }
};

} // namespace

class TestSocket : public QObject {
    Q_OBJECT

    LoopbackPeer* peer = nullptr;
    ClientSocket* sock = nullptr;
    Owner owner;

private slots:
    void init()
    {
        peer = new LoopbackPeer;
        sock = new ClientSocket;
        // Besides zeroing the counters, this drops the previous test's handler, whose lambda
        // refers to local variables that no longer exist.
        owner = Owner{};
        sock->SetOwner(&owner);
        QVERIFY(sock->Create());
        QVERIFY(sock->Connect("127.0.0.1", peer->port()));
        // Connect can succeed before this call, because the kernel completes the handshake for a
        // listening socket by itself.
        peer->accept();
    }
    void cleanup()
    {
        delete sock;
        delete peer;
    }

    void startupSucceeds() { QVERIFY(platform::socketStartup()); }

    void twoRepliesArrivingTogetherAreReadByTwoNotifications()
    {
        std::vector<std::vector<std::uint8_t>> reads;
        owner.onReceive = [&] {
            std::uint8_t buf[2] = {};
            // Takes one two-byte reply and leaves the rest in the socket. Of the four bytes sent,
            // the first call gets 13 00, and the two left over must cause another notification
            // although nothing new arrives.
            const int n = sock->Receive(buf, 2);
            reads.emplace_back(buf, buf + n);
        };
        peer->send({0x13, 0x00, 0x11, 0x00});
        QTRY_COMPARE(owner.receives, 2);
        QVERIFY(deliverUntilIdle());
        QCOMPARE(owner.receives, 2);
        QCOMPARE(reads, (std::vector<std::vector<std::uint8_t>>{{0x13, 0x00}, {0x11, 0x00}}));
    }

    void loneFirstByteIsReadThenItsSecondComesAsANewNotification()
    {
        std::vector<int> counts;
        owner.onReceive = [&] {
            std::uint8_t buf[2];
            counts.push_back(sock->Receive(buf, 2));
        };
        peer->send({0x15});
        // The second byte may go out only after the first has been read; otherwise both could
        // arrive together and one Receive would return 2.
        QTRY_COMPARE(owner.receives, 1);
        peer->send({0x00});
        QTRY_COMPARE(owner.receives, 2);
        QCOMPARE(counts, (std::vector<int>{1, 1}));
    }

    void orderlyCloseIsReportedOnceAndReceiveThenGivesZero()
    {
        peer->closeConnection();
        QTRY_COMPARE(owner.closes, 1);
        std::uint8_t buf[2];
        QCOMPARE(sock->Receive(buf, 2), 0);
        QVERIFY(deliverUntilIdle());
        QCOMPARE(owner.closes, 1);
        QCOMPARE(owner.receives, 0);
    }

    void noEventHasAnEffectBeforeAnOwnerIsSet()
    {
        // A second connection to the same peer, without SetOwner. The fixture's own socket stays
        // connected, so its owner's count would show a notification that went astray.
        ClientSocket lonely;
        QVERIFY(lonely.Create());
        QVERIFY(lonely.Connect("127.0.0.1", peer->port()));
        LoopbackPeer& p = *peer;
        p.accept();
        p.send({0x11, 0x00});
        p.closeConnection();
        QTRY_VERIFY(lonely.dataWaiting());
        QVERIFY(deliverUntilIdle());   // nothing to observe but that nothing crashes or reaches anyone
        QCOMPARE(owner.receives, 0);
    }

    // Data arriving while Send waits inside the receive handler is delivered
    // after the handler, never during it; if the handler has read it by then,
    // nothing is delivered at all.
    void dataArrivingDuringABlockingSendIsDeliveredAfterTheHandler_data()
    {
        QTest::addColumn<bool>("handlerReadsLateData");
        QTest::addColumn<int>("expectedNotifications");
        QTest::newRow("delivered after the handler") << false << 2;
        QTest::newRow("dropped when already read") << true << 1;
    }
    void dataArrivingDuringABlockingSendIsDeliveredAfterTheHandler()
    {
        QFETCH(bool, handlerReadsLateData);
        QFETCH(int, expectedNotifications);
        // 32 MiB is meant to be far more than the socket buffers take, so Send has to wait until
        // the peer starts draining.
        std::vector<char> big(32 << 20, 'x');
        bool ready = false;   // the helper found the client's Send under way
        std::thread helper;
        owner.onReceive = [&] {
            std::uint8_t buf[2];
            sock->Receive(buf, 2);
            // The late reply's own notification ends here. Going on would assign to a
            // `std::thread` that is still joinable, which terminates the process.
            if (owner.receives > 1)
                return;
            helper = std::thread([this, &ready] {
                ready = peer->waitUntilSending();
                // Sent before the drain starts: Send cannot finish until the peer reads, so the
                // reply is on its way while Send is still blocked.
                peer->send({0x15, 0x00});
                peer->drain();
            });
            QCOMPARE(sock->Send(big.data(), int(big.size())), int(big.size()));
            if (handlerReadsLateData) {
                // The late reply arrived before the Send could finish.
                QCOMPARE(sock->Receive(buf, 2), 2);
            }
        };
        peer->send({0x11, 0x00});
        // With the row value false, the handler reads 11 00 and leaves 15 00, which brings a
        // second notification. With true, the handler reads both replies itself and the count
        // stays at 1.
        QTRY_COMPARE(owner.receives, expectedNotifications);
        QVERIFY(deliverUntilIdle());
        sock->Close();
        helper.join();
        // `ready` is a plain bool written by the helper; reading it is sound only after the join.
        QVERIFY(ready);
        QCOMPARE(owner.receives, expectedNotifications);
        QCOMPARE(owner.maxDepth, 1);
    }

    void closeInsideTheReceiveHandlerDropsEventsAlreadyPending()
    {
        std::vector<char> big(32 << 20, 'x');
        bool ready = false;   // the helper found the client's Send under way
        std::thread helper;
        owner.onReceive = [&] {
            std::uint8_t buf[2];
            sock->Receive(buf, 2);
            helper = std::thread([this, &ready] {
                ready = peer->waitUntilSending();
                peer->send({0x15, 0x00});   // queued by the Send's wait
                peer->drain();
            });
            sock->Send(big.data(), int(big.size()));
            // At this point the notification for 15 00 is still outstanding. The count of 1
            // checked below shows that closing discards it instead of delivering it once the
            // handler returns.
            sock->Close();
        };
        peer->send({0x11, 0x00});
        QTRY_COMPARE(owner.receives, 1);
        helper.join();
        QVERIFY(ready);
        QVERIFY(deliverUntilIdle());
        QCOMPARE(owner.receives, 1);
        QCOMPARE(owner.closes, 0);
        sock->Close();   // closing a closed socket does nothing
        QVERIFY(!sock->IsOpen());
    }

    void closeByThePeerDuringABlockingSendIsNotReported()
    {
        std::vector<char> big(64 << 20, 'x');
        bool ready = false;   // the helper found the client's Send waiting
        std::thread helper([this, &ready, client = gettid()] {
            ready = peer->waitUntilClientWaits(client);
            peer->closeConnection();   // unread data: the close resets the connection
        });
        const int sent = sock->Send(big.data(), int(big.size()));
        const int error = errno;
        helper.join();
        QVERIFY(ready);
        QCOMPARE(sent, -1);
        QVERIFY(error == ECONNRESET || error == EPIPE);
        QVERIFY(deliverUntilIdle());
        QCOMPARE(owner.closes, 0);
    }

    // Regression: replies that came together with the close during a blocking
    // Send were lost after the first, because the consumed close kept data
    // reports switched off.
    void repliesArrivingWithTheCloseDuringASendAreAllDelivered()
    {
        std::vector<char> big(32 << 20, 'x');
        bool ready = false;   // the helper found the client's Send under way
        std::thread helper;
        std::vector<int> codes;
        owner.onReceive = [&] {
            std::uint8_t buf[2];
            if (sock->Receive(buf, 2) == 2)
                codes.push_back(buf[0]);
            // Only the first reply starts a helper and a Send; the two later notifications just
            // record their codes.
            if (codes.size() > 1)
                return;
            helper = std::thread([this, &ready, client = gettid()] {
                ready = peer->waitUntilClientWaits(client);
                peer->send({0x13, 0x00, 0x15, 0x00});
                // Ends the peer's sending direction alone. It can still read, so the drain lets
                // the client's Send run on after the close has been seen.
                peer->shutdownSending();   // an orderly close, seen by the Send's wait
                peer->drain();
            });
            sock->Send(big.data(), int(big.size()));
        };
        peer->send({0x11, 0x00});
        // One notification for 11 00, then one each for 13 00 and 15 00, which arrived in a single
        // piece during the Send.
        QTRY_COMPARE(owner.receives, 3);
        QVERIFY(deliverUntilIdle());
        sock->Close();
        helper.join();
        QVERIFY(ready);
        QCOMPARE(codes, (std::vector<int>{0x11, 0x13, 0x15}));
        QCOMPARE(owner.closes, 0);
        QCOMPARE(owner.maxDepth, 1);
    }

    void sendToAPeerThatHasGoneFailsAndTheProcessLives()
    {
        peer->closeConnection();
        QTRY_COMPARE(owner.closes, 1);
        char block[1024] = {};
        int result = 0;
        for (int i = 0; i < 50 && result != -1; ++i)
            result = sock->Send(block, sizeof block);
        const int error = errno;
        QCOMPARE(result, -1);
        QVERIFY(error == EPIPE || error == ECONNRESET);
    }

    // The engine streams with sendfile, which cannot be told MSG_NOSIGNAL. With
    // SIGPIPE's default action, as in a window, a gone peer must not end the
    // process, nor leave a SIGPIPE pending for later.
    void fileSentToAPeerThatHasGoneFailsAndTheProcessLives()
    {
        const auto before = std::signal(SIGPIPE, SIG_DFL);
        // A connection this end has shut for writing gives EPIPE on every send.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(peer->port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(QByteArray(4096, 'x'));
        file.flush();
        off_t at = 0;
        const long n = tcp::sendFileQuietly(fd, file.handle(), &at, 4096);
        const int error = errno;
        ::close(fd);
        std::signal(SIGPIPE, before);
        QCOMPARE(n, -1L);
        QCOMPARE(error, EPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        QVERIFY(!sigismember(&pending, SIGPIPE));
    }

    void connectFailures_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("error");
        QTest::newRow("nothing listens") << "127.0.0.1" << ECONNREFUSED;
        QTest::newRow("not a dotted address") << "no-such-register.invalid" << EINVAL;
    }
    void connectFailures()
    {
        QFETCH(QString, address);
        QFETCH(int, error);
        // A bound socket that does not listen: its port refuses connections.
        const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);

        ClientSocket s;
        QVERIFY(s.Create());
        const bool connected = s.Connect(address.toStdString(), ntohs(a.sin_port));
        const int reason = errno;
        QVERIFY(!connected);
        QCOMPARE(reason, error);
        ::close(holder);
        // Text that is not an address made no attempt: the socket can still connect.
        if (error == EINVAL)
            QVERIFY(s.Connect("127.0.0.1", peer->port()));
    }

    void createAfterCloseGivesANewSocketAndPort()
    {
        const std::uint16_t first = peer->clientPort();
        QVERIFY(first != 0);
        sock->Close();
        QVERIFY(!sock->IsOpen());
        QVERIFY(sock->Create());
        QVERIFY(sock->Connect("127.0.0.1", peer->port()));
        peer->closeConnection();
        peer->accept();
        QVERIFY(peer->clientPort() != 0);
        QVERIFY(peer->clientPort() != first);
    }
};

// The guiless main provides a QCoreApplication, enough for an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestSocket)
#include "tst_socket.moc"
