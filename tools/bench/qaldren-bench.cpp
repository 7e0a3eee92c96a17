// qaldren-bench: one measurement of an application upload to the register at
// 192.168.0.11, printed as one line of JSON. Run by tools/bench/run inside
// private network namespaces; never aimed at a real network.
//
//   qaldren-bench tool FILE    the real session: offscreen main window, its
//                              button, its file dialog, the real ClientSocket
//   qaldren-bench floor FILE   a plain writer: 1024-byte read + send
//   qaldren-bench link FILE    a plain writer: 1 MiB read + write
//
// Times leave out the protocol's 500 ms pause. The tool's time runs from the
// file dialog's Open to the verdict box.
#include "ModalScript.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "RegisterSocket.h"
#include "UpdateProtocol.h"
#include "resource.h"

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
    double repaintMs = 0;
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
           {"repaint_ms", repaintMs}});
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qaldren-bench tool|floor|link FILE\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "tool")
        return runTool(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (mode == "floor")
        return runWriter("floor", argv[2], BLOCK_SIZE);
    if (mode == "link")
        return runWriter("link", argv[2], 1 << 20);
    std::fprintf(stderr, "qaldren-bench: unknown mode %s\n", mode.c_str());
    return 2;
}
