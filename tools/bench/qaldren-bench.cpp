// qaldren-bench: one measurement of an application upload to the register at
// 192.168.0.11, printed as one line of JSON. Run by tools/bench/run inside
// private network namespaces; never aimed at a real network.
//
//   qaldren-bench tool FILE    the real session: offscreen main window, its
//                              button, its file dialog, the real ClientSocket
//   qaldren-bench floor FILE   a plain writer: 1024-byte read + send
//   qaldren-bench link FILE    a plain writer: 1 MiB read + write
//   qaldren-bench hash FILE    SHA-256 of the file: Qt's QCryptographicHash
//                              against libcrypto (our Sha256), in the window's
//                              1 KiB blocks and in the engine's 256 KiB blocks,
//                              and the engine's hash of its snapshot
//
// Times leave out the protocol's 500 ms pause. The tool's time runs from the
// file dialog's Open to the verdict box.
#include "ModalScript.h"
#include "Batch.h"
#include "Sha256.h"
#include "SourceFile.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "RegisterSocket.h"
#include "UpdateProtocol.h"
#include "resource.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr double kPause = START_PAUSE_MS / 1000.0;

double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakRssKb()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void print(QJsonObject o)
{
    o["peak_rss_kb"] = double(peakRssKb());
    std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
}

// Small reads, so as not to add to the peak memory the tool reports.
QByteArray fileSha256(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return {};
    Sha256 h;
    char buf[16 * 1024];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        h.add(buf, std::size_t(n));
    ::close(fd);
    return h.hex();
}

int runTool(int argc, char** argv, const QString& file)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication qapp(argc, argv);
    QaldrenUpdateApp app;
    if (!platform::socketStartup())
        return 1;
    QaldrenUpdateDlg dlg;
    app.setMainWindow(&dlg);
    QElapsedTimer clock;
    double seconds = -1, cpuStart = 0, cpu = 0;
    int repaints = 0;
    double repaintMs = 0, shaWait = -1;
    QByteArray sentSha;
    QString verdict;
    ModalScript script(30 * 60 * 1000);
    script.click(dlg, BTN_APP_UPGRADE)
        .step("file dialog", [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
              [&](QWidget* w) {
                  auto* fd = static_cast<QFileDialog*>(w);
                  fd->findChild<QLineEdit*>("fileNameEdit")->setText(file);
                  cpuStart = cpuSeconds();
                  clock.start();
                  fd->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
              })
        .box([&](QMessageBox* box) {
            seconds = clock.nsecsElapsed() / 1e9 - kPause;
            cpu = cpuSeconds() - cpuStart;
            verdict = box->text();
            // The SHA-256 of what was sent, as the session's record takes it:
            // how long the hashing thread still had to go once the stream ended.
            QElapsedTimer w;
            w.start();
            sentSha = dlg.SentSha256Hex();
            shaWait = w.nsecsElapsed() / 1e9;
            auto* bar = static_cast<platform::widgets::ProgressWidget*>(dlg.m_prgApp.widget());
            repaints = bar->repaints();
            // What one repaint of the bar costs, measured apart from the stream.
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < 200; ++i)
                bar->repaint();
            repaintMs = t.nsecsElapsed() / 1e6 / 200;
        })
        .onDialog(dlg, "end", [&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    script.start();
    dlg.DoModal();
    if (!script.failures.isEmpty() || verdict != "APP Upgrade OK") {
        std::fprintf(stderr, "qaldren-bench: the upload did not complete (%s)\n", qPrintable(verdict));
        return 1;
    }
    print({{"mode", "tool"}, {"seconds", seconds}, {"wall_seconds", seconds + kPause}, {"cpu_seconds", cpu}, {"repaints", repaints},
           {"repaint_ms", repaintMs}, {"sent_sha256_wait_s", shaWait}, {"sent_sha256_ok", sentSha == fileSha256(file)}});
    return 0;
}

bool recvByte(int fd, std::uint8_t& b)
{
    std::uint8_t r[2];
    std::size_t got = 0;
    while (got < 2) {
        const ssize_t n = ::recv(fd, r + got, 2 - got, 0);
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    b = r[0];
    return true;
}

bool sendAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= std::size_t(r);
    }
    return true;
}

int runWriter(const char* mode, const char* file, std::size_t block)
{
    const int in = ::open(file, O_RDONLY);
    const off_t length = in >= 0 ? ::lseek(in, 0, SEEK_END) : -1;
    if (length < 0)
        return 1;
    ::lseek(in, 0, SEEK_SET);
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds();
    const int fd = connectToRegisterOne(UPDATE_PORT);
    if (fd < 0)
        return 1;
    const auto req = UpdateRequest::forApp(std::uint32_t(length)).encode();
    std::uint8_t code = 0;
    if (!sendAll(fd, reinterpret_cast<const char*>(req.data()), req.size()) || !recvByte(fd, code) || code != RPL_SEND_APP)
        return 1;
    const char start = char(DATA_START);
    sendAll(fd, &start, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(START_PAUSE_MS));
    std::vector<char> buf(block);
    for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
        if (!sendAll(fd, buf.data(), std::size_t(n)))
            return 1;
    if (!recvByte(fd, code) || code != RPL_APP_OK)
        return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() - kPause;
    ::close(fd);
    print({{"mode", mode}, {"seconds", seconds}, {"cpu_seconds", cpuSeconds() - cpu0}});
    return 0;
}

// CPU seconds of this thread for one pass of `hashBlock` over the file in
// blocks of `block` bytes (the file is in the page cache after the first pass).
template <typename F>
double hashPass(int fd, std::size_t block, F&& hashBlock)
{
    std::vector<char> buf(block);
    timespec a{}, b{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n <= 0)
            break;
        hashBlock(buf.data(), std::size_t(n));
        at += n;
    }
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
}

int runHash(const char* file)
{
    const int fd = ::open(file, O_RDONLY);
    if (fd < 0)
        return 1;
    QByteArray qtHex, libHex;
    auto qt = [&](std::size_t block) {
        QCryptographicHash h(QCryptographicHash::Sha256);
        const double s = hashPass(fd, block, [&](const char* p, std::size_t n) { h.addData(QByteArrayView(p, qsizetype(n))); });
        qtHex = h.result().toHex();
        return s;
    };
    auto lib = [&](std::size_t block) {
        Sha256 h;
        const double s = hashPass(fd, block, [&](const char* p, std::size_t n) { h.add(p, n); });
        libHex = h.hex();
        return s;
    };
    hashPass(fd, 1 << 20, [](const char*, std::size_t) {});   // into the page cache
    const double readOnly = hashPass(fd, 1024, [](const char*, std::size_t) {});
    const double qt1k = qt(1024), lib1k = lib(1024), qt256k = qt(256 * 1024), lib256k = lib(256 * 1024);
    ::close(fd);
    if (qtHex != libHex)
        return 1;
    // The engine's snapshot and its hash, as qaldren-push and the
    // several-registers window take them.
    SourceFile source;
    int error = 0;
    if (source.open(QString::fromLocal8Bit(file), &error) != FileProblem::None)
        return 1;
    QElapsedTimer t;
    t.start();
    const QByteArray engineHex = source.sha256Hex();
    const double engine = t.nsecsElapsed() / 1e9;
    const double engineQt = hashPass(source.fd(), 256 * 1024, [h = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256)](const char* p, std::size_t n) {
        h->addData(QByteArrayView(p, qsizetype(n)));
    });
    if (engineHex != libHex)
        return 1;
    print({{"mode", "hash"}, {"read_1k_cpu_s", readOnly}, {"qt_1k_cpu_s", qt1k}, {"libcrypto_1k_cpu_s", lib1k},
           {"qt_256k_cpu_s", qt256k}, {"libcrypto_256k_cpu_s", lib256k}, {"engine_snapshot_s", engine},
           {"engine_snapshot_qt_cpu_s", engineQt}, {"qt_version", qVersion()}, {"sha256", QString::fromLatin1(libHex)}});
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qaldren-bench tool|floor|link|hash FILE\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "tool")
        return runTool(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (mode == "floor")
        return runWriter("floor", argv[2], BLOCK_SIZE);
    if (mode == "link")
        return runWriter("link", argv[2], 1 << 20);
    if (mode == "hash")
        return runHash(argv[2]);
    std::fprintf(stderr, "qaldren-bench: unknown mode %s\n", mode.c_str());
    return 2;
}
