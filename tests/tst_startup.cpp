// Start-up as the operator sees it: without a socket layer there is one box
// and no window; the title of every box is the executable's own name.
#include "EventLoop.h"
#include "ModalScript.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "resource.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <dlfcn.h>
#include <sys/socket.h>

// This executable stands in for the system's socket(): while the switch is
// on, no IPv4 socket can be made, as on a machine without a network stack.
static bool g_noInetSockets = false;

extern "C" int socket(int domain, int type, int protocol)
{
    using Fn = int (*)(int, int, int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "socket"));
    if (g_noInetSockets && domain == AF_INET) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return real(domain, type, protocol);
}

namespace {

// In the renamed copy: open the main window, ask for Help, report the box's
// caption and the window's caption bar on standard output.
int runRenamedChild(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication qapp(argc, argv);
    QaldrenUpdateApp app;
    QString windowCaption;
    ModalScript script;
    auto main = [&]() -> QWidget* { return app.mainWindow() ? app.mainWindow()->window() : nullptr; };
    script.on(main, "main window", [&](QWidget* w) {
              windowCaption = w->windowTitle();
              QTest::keyClick(w, Qt::Key_F1);
          })
        .box()
        .on(main, "main window again", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    script.start();
    app.InitInstance();
    if (script.boxes.size() != 1)
        return 1;
    std::printf("%s|%s\n", qPrintable(script.boxes[0].title), qPrintable(windowCaption));
    return 0;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    // Runs first: once the socket layer has started, it stays started.
    void withoutSocketsThereIsOneBoxAndNoWindow()
    {
        QaldrenUpdateApp app;
        g_noInetSockets = true;
        int windowsSeen = 0;
        ModalScript script(10000);
        script.box([&](QMessageBox*) {
            for (QWidget* w : QApplication::topLevelWidgets())
                windowsSeen += w->isVisible() && !qobject_cast<QMessageBox*>(w);
        });
        script.start();
        QCOMPARE(app.InitInstance(), false);
        g_noInetSockets = false;
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(script.boxes.size(), 1);
        QCOMPARE(script.boxes[0].text, QString("Windows 소켓 초기화에 실패하였습니다."));
        QCOMPARE(script.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(script.boxes[0].title, QString("tst_startup"));
        QCOMPARE(windowsSeen, 0);
        QCOMPARE(app.mainWindow(), nullptr);
        QVERIFY(deliverUntilIdle());   // and nothing else shows up afterwards
        QVERIFY(!QApplication::activeModalWidget());
    }

    void boxCaptionsFollowARenamedExecutable()
    {
        QTemporaryDir dir;
        const QString copy = dir.filePath("Kassenupdate.v2.bin");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QALDREN_RENAMED_CHILD", "1");
        child.setProcessEnvironment(env);
        child.start(copy, {});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        // The box carries the file's new name, up to its last dot; the caption bar is the template's.
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("Kassenupdate.v2|QALDREN UPDATE PROGRAM"));
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("QALDREN_RENAMED_CHILD"))
        return runRenamedChild(argc, argv);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    TestStartup t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_startup.moc"
