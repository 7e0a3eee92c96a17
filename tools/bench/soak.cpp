// qaldren-soak: the long-lived front ends under a day of faults, in one
// process. Run inside the private shop network (tools/shop-net; see
// tools/bench/soak), never on a real network.
//
// Batches: the engine as the several-registers window drives it (the file
// taken on a thread of its own, skip-current, Cancel at random moments,
// Retry Failed of what failed, the record read again after each run)
// against the simulator playing registers 1 to 32 with --fault-mix.
// Uploads: the main window, offscreen, through its buttons, file dialog and
// boxes, to register 1 under a fault mix of its own.
//
// After every batch and upload it checks what was shown against what the
// simulator received and what the record says, and that no lock is held;
// it stops at the first failed check (exit 1). Every K batches it samples
// resident memory, descriptors, threads and the record's size.
#include "Batch.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "RecordLog.h"
#include "RecordStatus.h"
#include "RegisterLock.h"
#include "RegisterSocket.h"
#include "Sha256.h"
#include "UpdateProtocol.h"
#include "platform/Socket.h"
#include "resource.h"
#include "../register/FaultMix.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString addressOf(int reg)
{
    return QString::fromStdString(registerAddress(reg));
}

// What a failed check leaves behind is removed before the process ends.
std::vector<QString> g_folders;
// Process ids of the simulators now under way. Simulator adds and removes them, and fail() reads
// them to kill what is still running.
std::set<qint64> g_children;

// Ends the process from wherever a check fails, even deep inside nested event loops. _Exit runs no
// destructors, so the simulators and the temporary folders have to be dealt with here by hand. It
// need not flush stdio either, so the sample rows printed so far are flushed first.
[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "qaldren-soak: CHECK FAILED: %s\n", qPrintable(what));
    std::fflush(stdout);
    for (qint64 pid : g_children)
        ::kill(pid_t(pid), SIGKILL);
    for (const QString& f : g_folders)
        QDir(f).removeRecursively();
    std::_Exit(1);
}

// The simulator as a child; its lines are gathered from the event loop.
class Simulator {
public:
    // True once the simulator has printed one "listening" line for each of `addresses`. The wait
    // runs the event loop, which the reading of those lines depends on. A program that cannot be
    // started prints none, so it also ends as false, after the 20 s.
    bool start(const QString& program, const QStringList& args, int addresses)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            // One signal may bring several lines, or a part of one. A part stays in the process's
            // buffer until the rest of its line has come.
            while (m_process.canReadLine()) {
                const QJsonObject l = QJsonDocument::fromJson(m_process.readLine()).object();
                const QString event = l.value("event").toString();
                if (event == "listening")
                    ++m_listening;
                else if (event == "upload") {
                    Uploads& u = m_uploads[l.value("address").toString()];
                    ++u.count;
                    u.last = l;
                }
                else if (event == "data-complete")
                    ++m_complete[l.value("address").toString()];
            }
        });
        // The child's stderr goes straight to ours; only its stdout is kept to be parsed.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, args);
        if (m_process.waitForStarted())
            g_children.insert(m_process.processId());
        return QTest::qWaitFor([&] { return m_listening == addresses; }, 20000);
    }
    // A batch or upload phase that returns takes its simulator down here, so the next phase can
    // start one on the same addresses.
    ~Simulator() { stop(); }
    void stop()
    {
        // The id is read before the process is ended, because processId() is 0 afterwards. A
        // second stop(), as from the destructor, then finds nothing to erase or to end.
        g_children.erase(m_process.processId());
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            // SIGTERM first, with 10 s to leave; after that SIGKILL, which cannot be refused, and
            // a wait so that no child is left unreaped.
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }
    // Only each address's count and last line are kept: the soak's own
    // memory must not grow with the day.
    int uploads(const QString& address) { return m_uploads[address].count; }
    // An address not heard from yet gets an empty entry here, so the fields of its last line read
    // as empty strings and zeros and match no real upload.
    QJsonObject lastUpload(const QString& address) { return m_uploads[address].last; }
    // How often the address has reported a whole file received. uploads() compares it with the
    // count taken before an upload to tell that the register has everything, even though no
    // verdict follows.
    int complete(const QString& address) const { return m_complete.value(address); }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    int m_listening = 0;
    struct Uploads {
        int count = 0;
        QJsonObject last;
    };
    std::map<QString, Uploads> m_uploads;
    QHash<QString, int> m_complete;
};

// One row of the table and of the CSV. `n` is the number of batches or uploads done in that phase
// when it was taken, and judge() picks its two rows by it.
struct Sample {
    QString phase;
    int n = 0;
    long rssKb = 0;
    long heapKb = 0;   // what malloc has handed out and not had back: a leak grows it, fragmentation only the RSS
    int fds = 0;
    int threads = 0;
    qint64 recordBytes = 0;
    int recordFiles = 0;
    double load = 0;
};

// Resident memory from the line "VmRSS:   12345 kB": the label's 6 characters are cut off and the
// first word of the rest is the number, here 12345. It is -1 if the file or the line is missing.
long rssKb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Blocks in use in malloc's arenas plus those it mapped one by one. Memory that was freed but is
// still kept by malloc is in neither figure.
long heapKb()
{
    const struct mallinfo2 m = mallinfo2();
    return long((m.uordblks + m.hblkhd) / 1024);
}

// Counts a /proc folder's entries. QDir::System is needed for the descriptors: the links of
// sockets and pipes, such as "socket:[123]", lead to no file and would be left out without it. The
// listing's own descriptor may be counted too, but equally in each sample, so it drops out of the
// differences.
int entries(const char* dir)
{
    return int(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// The one-minute load, the first word of the file: "0.42 0.30 0.25 ..." gives 0.42. It only shows
// how busy the machine was; no check uses it.
double load1()
{
    QFile f("/proc/loadavg");
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

// Every register's lock can be taken: nobody still holds one.
void checkNoLockHeld(const QString& when)
{
    for (int r = 1; r <= 32; ++r) {
        const QByteArray path = QFile::encodeName(RegisterLock::path(r));
        // No O_CREAT: the check must not make lock files itself. A register whose file cannot be
        // opened is passed over.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // An flock belongs to the opening of the file, not to the process. This fresh descriptor
        // is therefore refused even when the holder is this same process, which is the case looked
        // for. LOCK_NB makes the refusal come at once, and the close below gives back a lock that
        // was obtained.
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        if (held)
            fail(QStringLiteral("%1: the lock of register %2 is still held").arg(when).arg(r));
    }
}

// Each register's last result line of the record (the application's).
std::map<int, QJsonObject> lastResults(const QString& path)
{
    // Later lines overwrite earlier ones, so each register ends up with its newest result. Start
    // lines, run lines and other kinds are passed over, as is a line that is not JSON, since it
    // parses to an empty object. A register without a result has no entry, and a record that
    // cannot be opened gives an empty map.
    std::map<int, QJsonObject> last;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return last;
    while (!f.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
        if (o.value("type") == "result" && o.value("kind") == "app")
            last[o.value("register").toInt()] = o;
    }
    return last;
}

// Holds what has to last across batches and uploads: the random generator, the samples and the
// connections expected so far. The expected counts run from zero alongside those of one simulator,
// and each phase starts its own simulator, so batches() and uploads() may each be called once per
// Soak.
class Soak {
public:
    Soak(QString simulator, std::uint64_t seed, QString work, int retries, int verdictMs)
        : m_simulator(std::move(simulator)), m_seed(seed), m_work(std::move(work)), m_rng(seed), m_retries(retries),
          m_verdictMs(verdictMs) {}

    void sample(const QString& phase, int n)
    {
        Sample s{phase, n, rssKb(), heapKb(), entries("/proc/self/fd"), entries("/proc/self/task"), 0, 0, load1()};
        const QFileInfo record(RecordLog::defaultPath());
        // The path is asked for again at each sample; the size is 0 while no record exists yet.
        s.recordBytes = record.size();
        s.recordFiles = int(record.dir().entryList({"record*.jsonl"}, QDir::Files).size());
        m_samples.push_back(s);
        std::printf("%-7s %6d %9ld %8ld %5d %7d %12lld %7d %5.2f\n", qPrintable(s.phase), s.n, s.rssKb, s.heapKb, s.fds,
                    s.threads,
                    s.recordBytes, s.recordFiles, s.load);
        // Flushed row by row so that a long run can be followed through a pipe or a log file.
        std::fflush(stdout);
    }
    const std::vector<Sample>& samples() const { return m_samples; }

    // The phase's last sample, once the threads a file dialog or a digest
    // started have ended (Qt ends idle pooled threads after 30 s): what a
    // phase leaves behind, not what happens to be under way as it ends.
    void settled(const QString& phase, int n)
    {
        (void)QTest::qWaitFor([] { return entries("/proc/self/task") == 1; }, 60000);
        // Taken even if other threads are still there after the minute; they then show in the
        // sample's count, which judge() compares. If `count` is a multiple of `every`, two samples
        // carry the same `n`, and judge() uses this later one.
        sample(phase, n);
    }

    // Runs `count` batches against one simulator that lives through all of them, and returns the
    // number of runs, retries included.
    int batches(int count, int every)
    {
        Simulator sim;
        if (!sim.start(m_simulator, {"--registers", "--fault-mix", QString::number(m_seed), "--pause-ms", "300"}, 32))
            fail("the simulator did not start");
        sample("batch", 0);
        QElapsedTimer clock;
        clock.start();
        int runs = 0;
        for (int b = 1; b <= count; ++b) {
            // Each batch has a new folder and new random content. The folder stays until the
            // retries are over, since they send the same file again.
            const QString dir = m_work + QStringLiteral("/b%1").arg(b);
            QDir().mkpath(dir);
            const QString file = dir + "/qaldren";
            writeFile(file);
            std::vector<int> all;
            for (int r = 1; r <= 32; ++r)
                all.push_back(r);
            // The first run takes all 32 registers; from then on `again` holds just the ones that
            // failed in the latest run.
            std::vector<int> again = run(sim, b, file, all, false);
            ++runs;
            // Retry Failed after some runs, as the operator presses it.
            for (int retry = 0; !again.empty() && retry < 2 && pick(2) == 0; ++retry) {
                again = run(sim, b, file, again, true);
                ++runs;
            }
            QDir(dir).removeRecursively();
            if (b % every == 0)
                sample("batch", b);
        }
        settled("batch", count);
        std::fprintf(stderr, "qaldren-soak: %d batches in %d runs (%.0f s), %d uploads OK, %d cancelled, %d connections\n",
                     count, runs, double(clock.elapsed()) / 1000, m_okCount, m_cancelCount, m_connections);
        return runs;
    }

    // Drives real windows with a timer, because DoModal() does not return while a window is open.
    // `step` goes from Idle (start an upload) to Choose (answer the file dialog) to Running (close
    // the box, wait for the end) and back to Idle. One window serves many uploads; a new one is
    // made only after an upload that had to be ended by closing its window.
    void uploads(int count, int every)
    {
        Simulator sim;
        const std::uint64_t seed = m_seed + 1;
        if (!sim.start(m_simulator, {"--listen", addressOf(1), "--fault-mix", QString::number(seed), "--pause-ms", "300",
                                     "--announce"}, 1))
            fail("the simulator did not start");
        // The same generator and seed as the simulator was given, so the fault of the next
        // connection is known before it is made. This holds only while each upload makes exactly
        // one connection: one more or one less would shift all later faults. checkUpload()
        // compares the two each time.
        FaultMix mix(seed);
        QaldrenUpdateApp app;
        if (!platform::socketStartup())
            fail("no sockets");
        const QString address = addressOf(1);
        int done = 0, windows = 0;
        sample("window", 0);
        while (done < count) {
            auto dlg = std::make_unique<QaldrenUpdateDlg>();
            ++windows;
            enum class Step { Idle, Choose, Running } step = Step::Idle;
            QString file, box, fault;
            QByteArray sha;
            qsizetype size = 0;
            // Set when the timer itself closes the window during an upload. It tells that wanted
            // end from a window that ended of its own accord.
            bool exited = false;
            int completeBefore = 0;
            // Not valid until the register is first seen to have the whole file; from then on it
            // measures how long the window has been left waiting.
            QElapsedTimer complete;
            // The next look is armed before acting: acting may open a
            // nested loop (a box, the file dialog), and the rest runs in it.
            QObject context;
            // Cleared once the window is on its way out, so that a look still armed does nothing
            // and arms no further one.
            bool polling = true;
            std::function<void()> tick = [&] {
                if (!polling)
                    return;
                QTimer::singleShot(5, &context, tick);
                // Nothing is clicked in the middle of a blocking call; the next look, 5 ms later,
                // is already armed.
                if (platform::blockingCallUnderWay())
                    return;
                // The file dialog, a message box, or the main window itself when nothing lies over
                // it, as DoModal() makes it modal too.
                QWidget* top = QApplication::activeModalWidget();
                QWidget* window = dlg->window();
                switch (step) {
                case Step::Idle:
                    if (top != window || !window || !window->isVisible())
                        return;
                    // All uploads are done: IDOK ends the window. `exited` stays false and `done`
                    // equals `count`, so after DoModal() neither branch applies and the outer loop
                    // ends.
                    if (done == count) {
                        polling = false;
                        QTest::mouseClick(dlg->GetDlgItem(platform::IDOK)->widget(), Qt::LeftButton);
                        return;
                    }
                    // The number in the path makes it differ for each upload, so checkUpload() can
                    // tell this upload's record line from an older one by its file name.
                    file = m_work + QStringLiteral("/w%1/qaldren").arg(done);
                    QDir().mkpath(QFileInfo(file).path());
                    sha = writeFile(file, &size);
                    box.clear();
                    fault = QString::fromStdString(mix.next(address.toStdString()));
                    completeBefore = sim.complete(address);
                    // Set before the click, because the click opens the file dialog in a nested
                    // loop: the looks made in there must already find Choose. The same goes for
                    // Running before Open is clicked.
                    step = Step::Choose;
                    if (qEnvironmentVariableIsSet("QALDREN_SOAK_DEBUG"))
                        std::fprintf(stderr, "upload %d: %s\n", done, qPrintable(fault));
                    QTest::mouseClick(dlg->GetDlgItem(BTN_APP_UPGRADE)->widget(), Qt::LeftButton);
                    return;
                case Step::Choose:
                    // The dialog may not be up at the first looks; they return and the next one
                    // tries again.
                    if (auto* fd = qobject_cast<QFileDialog*>(top)) {
                        // The line edit goes by the name Qt gives it in its own dialog. A native
                        // dialog would not have it, hence the attribute set in main().
                        fd->findChild<QLineEdit*>("fileNameEdit")->setText(file);
                        step = Step::Running;
                        fd->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
                    }
                    return;
                case Step::Running:
                    if (auto* mb = qobject_cast<QMessageBox*>(top)) {
                        // An upload may show one box at most. Its text is kept for checkUpload(),
                        // and an upload that showed none leaves it empty.
                        if (!box.isEmpty())
                            fail(QStringLiteral("upload %1: a second box, \"%2\"").arg(done).arg(mb->text()));
                        box = mb->text();
                        mb->button(QMessageBox::Ok)->click();
                        return;
                    }
                    // A box or dialog that is still closing lies over the window, so the upload is
                    // not judged yet.
                    if (top != window)
                        return;
                    // A register that has the whole file and stays silent:
                    // the window waits for ever, so the operator ends it.
                    if (fault == "no-verdict" && dlg->m_nMode != MODE_IDLE
                        && sim.complete(address) > completeBefore) {
                        if (!complete.isValid())
                            complete.start();
                        // The window is given a full second of silence after the whole file before
                        // it is closed.
                        if (complete.hasExpired(1000)) {
                            exited = true;
                            polling = false;
                            // Closes the window with the upload still open. The check waits until
                            // DoModal() has returned, when the window has finished its own ending.
                            QTest::mouseClick(dlg->GetDlgItem(platform::IDOK)->widget(), Qt::LeftButton);
                        }
                        return;
                    }
                    if (dlg->m_nMode != MODE_IDLE)
                        return;
                    checkUpload(sim, done, file, fault, box, sha, size, false);
                    QDir(QFileInfo(file).path()).removeRecursively();
                    ++done;
                    if (done % every == 0)
                        sample("window", done);
                    step = Step::Idle;
                    return;
                }
            };
            // Armed before DoModal(), whose event loop then makes the first look.
            QTimer::singleShot(0, &context, tick);
            dlg->DoModal();
            polling = false;
            // The window is destroyed before the check below, so locks and record are looked at as
            // a closed window leaves them.
            dlg.reset();
            if (exited) {
                checkUpload(sim, done, file, fault, box, sha, size, true);
                QDir(QFileInfo(file).path()).removeRecursively();
                ++done;
                if (done % every == 0)
                    sample("window", done);
            } else if (done < count)
                fail(QStringLiteral("upload %1: the main window ended by itself (box \"%2\")").arg(done).arg(box));
        }
        settled("window", count);
        std::fprintf(stderr, "qaldren-soak: %d main-window uploads in %d windows, %d OK\n", count, windows, m_windowOk);
    }

private:
    // A number from 0 to n - 1; `n` must be above 0. pick(5) == 0 is thus true about once in five.
    // Every choice and every file byte comes from the one generator, so an added draw changes
    // everything drawn after it.
    int pick(int n) { return int(m_rng() % std::uint64_t(n)); }

    // The file of a batch: 16 to 96 KiB drawn from the seed. Its SHA-256.
    QByteArray writeFile(const QString& path, qsizetype* size = nullptr)
    {
        // From 16384 to 16384 + 81919 = 98303 bytes, so never empty.
        QByteArray bytes(16384 + pick(81920), Qt::Uninitialized);
        for (char& c : bytes)
            c = char(m_rng());
        QFile f(path);
        // The bytes may still be in QFile's buffer here; its destructor writes them out and closes
        // the file on return, before a caller uses it.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            fail("cannot write " + path);
        if (size)
            *size = bytes.size();
        // Taken from the bytes in memory, not from the file, so it does not depend on the reading
        // that is being tested.
        Sha256 h;
        h.add(bytes.constData(), std::size_t(bytes.size()));
        return h.hex();
    }

    // Waits until the simulator has told of every connection the engine made.
    void settleSimulator(Simulator& sim, const QString& when)
    {
        // The engine can be done before the simulator's lines have come through the pipe. Without
        // this wait the checks in run() could compare against the upload before.
        QElapsedTimer t;
        t.start();
        for (;;) {
            bool all = true;
            for (const auto& [address, expected] : m_expected) {
                const int seen = sim.uploads(address);
                // Both counts are totals since the simulator started. Too many can never come
                // right again and fails at once; too few may only be late and is given 20 s.
                if (seen > expected)
                    fail(QStringLiteral("%1: %2 had %3 connections, the engine made %4").arg(when, address).arg(seen).arg(expected));
                all = all && seen == expected;
            }
            if (all)
                return;
            if (t.hasExpired(20000)) {
                for (const auto& [address, expected] : m_expected)
                    if (sim.uploads(address) != expected)
                        fail(QStringLiteral("%1: %2 told of %3 connections, the engine made %4")
                                 .arg(when, address).arg(sim.uploads(address)).arg(expected));
            }
            // Waits by running the event loop, as the simulator's lines are read nowhere else.
            QTest::qWait(5);
        }
    }

    // One run of the engine as the window makes it. Returns the registers that failed.
    std::vector<int> run(Simulator& sim, int b, const QString& file, const std::vector<int>& registers, bool retry)
    {
        const QString when = QStringLiteral("batch %1%2").arg(b).arg(retry ? " (retry failed)" : "");
        const QString recordPath = RecordLog::defaultPath();
        // What the window reads of the record before a run (its held column).
        std::set<int> flashing;
        {
            RecordProblem problem;
            std::vector<int> all;
            for (int r = 1; r <= 32; ++r)
                all.push_back(r);
            // Before the very first run there is no record, so no register counts as perhaps
            // flashing.
            if (QFile::exists(recordPath)) {
                const auto reading = readRecordStatus(recordPath, all, &problem);
                if (!reading)
                    fail(when + ": the record cannot be read");
                for (const KindStatus& k : reading->registers)
                    if (k.kind == UploadKind::App && k.state == HeldState::MayBeFlashing)
                        flashing.insert(k.registerNumber);
            }
        }
        BatchSettings s;
        s.kind = UploadKind::App;
        s.file = file;
        s.registers = registers;
        s.recordPath = recordPath;
        // Registers whose record already shows this file may be left out by the engine; they still
        // need a job and a result line to pass the checks below.
        s.skipCurrent = true;
        s.connectTimeoutMs = 2000;
        s.stallTimeoutMs = 3000;
        s.verdictTimeoutMs = m_verdictMs;
        s.retries = m_retries;
        // Now and then the operator ticks a register by hand that may be flashing.
        std::set<int> chosen;
        // About one in eight of those that may be flashing. The draw is made only for them, so how
        // many draws a run uses depends on what the record says.
        for (int r : registers)
            if (flashing.contains(r) && pick(8) == 0)
                chosen.insert(r);
        s.includeUnknownRegisters = chosen;

        auto batch = std::make_unique<Batch>(s);
        FileCheck check;
        RecordProblem problem;
        bool prepared = false;
        Batch* pending = batch.get();
        // prepare() runs off the GUI thread while this one sits in the loop. `check`, `problem`
        // and `prepared` are shared without a lock, which works because they are read only after
        // reader->wait().
        QThread* reader = QThread::create([&] { prepared = pending->prepare(&check, &problem); });
        QEventLoop loop;
        // Connected before the start, and `loop` belongs to this thread, so the quit arrives as a
        // queued event. Even a thread that ends before exec() is entered therefore still ends the
        // loop.
        QObject::connect(reader, &QThread::finished, &loop, &QEventLoop::quit);
        reader->start();
        loop.exec();
        // finished() is sent shortly before the thread has really ended, and a QThread must not be
        // deleted while it runs.
        reader->wait();
        delete reader;
        if (!prepared)
            fail(when + ": the batch could not be prepared");
        const QByteArray sha = batch->sha256Hex();

        // Counts the calls for each register, so that a result told twice is caught as well as one
        // never told.
        std::map<int, int> finishedCount;
        int allCount = 0;
        batch->onJobFinished([&](Job& j) { ++finishedCount[j.registerNumber()]; });
        batch->onAllFinished([&] {
            ++allCount;
            // Queued, so that the batch gets out of its own callback before the loop ends and the
            // checks begin. If everything finishes inside start(), the loop is never entered and
            // the pending quit goes away with it.
            QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        QTimer cancel;
        cancel.setSingleShot(true);
        // One run in five is cancelled, 0 to 1499 ms after the timer starts. A run that is over
        // sooner has the timer stopped below and counts as cancelled in the summary all the same.
        const bool cancelled = pick(5) == 0;
        if (cancelled) {
            ++m_cancelCount;
            QObject::connect(&cancel, &QTimer::timeout, [&] {
                if (batch->running())
                    batch->stop(true);
            });
            cancel.start(pick(1500));
        }
        batch->start();
        // start() may already have finished everything, for instance when no register needs a
        // connection; entering the loop is then unnecessary.
        if (!batch->finished())
            loop.exec();
        cancel.stop();
        if (!batch->finished() || allCount != 1)
            fail(when + ": the run did not finish once");

        // Added up over all runs, since the simulator's counts are never reset: 3 tries of a
        // register in one batch and 1 in the next make 4. This has to come before
        // settleSimulator(), which waits for these totals.
        for (const auto& job : batch->jobs())
            m_expected[job->address()] += job->tries();
        settleSimulator(sim, when);
        checkNoLockHeld(when);

        // Every register chosen has one result, and the record says what was shown.
        const std::map<int, QJsonObject> record = lastResults(recordPath);
        if (batch->jobs().size() != registers.size())
            fail(when + ": not every register chosen has a job");
        std::vector<int> failed;
        for (const auto& job : batch->jobs()) {
            const int r = job->registerNumber();
            const QString who = QStringLiteral("%1: register %2").arg(when).arg(r);
            const Result result = job->result();
            if (result == Result::Pending || finishedCount[r] != 1)
                fail(who + " has no result, or more than one");
            // Every job needs its line, also one that never connected: result, reason and SHA-256
            // must be those of this run. The SHA-256 is what shows up an older batch's line, as
            // each batch has a file of its own.
            const auto it = record.find(r);
            if (it == record.end() || it->second.value("result").toString() != resultName(result)
                || it->second.value("reason").toString() != reasonCode(job->reason())
                || it->second.value("sha256").toString() != QString::fromLatin1(sha))
                fail(QStringLiteral("%1 was shown %2 (%3), the record's last result says %4 (%5)")
                         .arg(who, resultName(result), reasonCode(job->reason()),
                              it == record.end() ? "nothing" : it->second.value("result").toString(),
                              it == record.end() ? "" : it->second.value("reason").toString()));
            m_connections += job->tries();
            // A shown OK must stand for a whole transfer: at least one connection, the batch's
            // SHA-256, its full length and the verdict 0x15 in the simulator's last line for that
            // address.
            if (result == Result::Ok) {
                ++m_okCount;
                const QJsonObject l = sim.lastUpload(job->address());
                if (job->tries() == 0 || l.value("sha256").toString() != QString::fromLatin1(sha)
                    || qint64(l.value("received").toDouble()) != qint64(job->length())
                    || l.value("verdict").toString() != "0x15")
                    fail(QStringLiteral("%1 was shown OK, but the simulator received %2 bytes (SHA-256 %3), verdict %4, fault %5")
                             .arg(who).arg(qint64(l.value("received").toDouble())).arg(l.value("sha256").toString(),
                                  l.value("verdict").toString(), l.value("fault").toString()));
            }
            // A register that the record gave as perhaps flashing before the run, and that was not
            // ticked by hand, must not have been connected to at all, and must give just that as
            // its reason.
            if (flashing.contains(r) && !chosen.contains(r)
                && (job->tries() != 0 || result != Result::NotStarted || job->reason() != Reason::MayBeFlashing))
                fail(QStringLiteral("%1 may be flashing and was not chosen, yet was %2 (%3) after %4 connections")
                         .arg(who, resultName(result), reasonCode(job->reason())).arg(job->tries()));
            if (!isSuccess(result))
                failed.push_back(r);
        }
        // The window lets the batch go once it has returned.
        QMetaObject::invokeMethod(&loop, [&batch] { batch.reset(); }, Qt::QueuedConnection);
        // Delivers the queued reset, so the batch is destroyed from the event loop. The reset
        // after it does nothing then, and otherwise makes sure that the batch is gone before the
        // function returns.
        QCoreApplication::processEvents();
        batch.reset();
        return failed;
    }

    // Checks one main-window upload in three places: the box shown, the simulator's last line and
    // the record's last result for register 1. `exited` says that the window was closed after the
    // whole file had gone out.
    void checkUpload(Simulator& sim, int n, const QString& file, const QString& fault, const QString& box, const QByteArray& sha,
                     qsizetype size, bool exited)
    {
        const QString address = addressOf(1);
        const QString when = QStringLiteral("main-window upload %1 (fault %2)").arg(n).arg(fault);
        ++m_windowExpected;
        QElapsedTimer t;
        t.start();
        while (sim.uploads(address) < m_windowExpected) {
            if (t.hasExpired(20000))
                fail(when + ": the simulator never told of the connection");
            QTest::qWait(5);
        }
        if (sim.uploads(address) > m_windowExpected)
            fail(when + ": more connections than uploads");
        checkNoLockHeld(when);
        const QJsonObject l = sim.lastUpload(address);
        // Confirms that the local FaultMix and the simulator's are still in step; otherwise
        // uploads() would have waited for the wrong ending.
        if (l.value("fault").toString() != fault)
            fail(QStringLiteral("%1: the simulator played %2").arg(when, l.value("fault").toString()));
        const bool whole = l.value("sha256").toString() == QString::fromLatin1(sha)
            && qint64(l.value("received").toDouble()) == qint64(size);
        // If the record has no result for register 1 this is an empty object, whose file name then
        // fails the comparison below.
        const QJsonObject last = lastResults(RecordLog::defaultPath())[1];
        const QString recorded = last.value("result").toString();
        if (box == "APP Upgrade OK") {
            ++m_windowOk;
            if (!whole || l.value("verdict").toString() != "0x15")
                fail(QStringLiteral("%1: shown OK, but the simulator received %2 bytes (SHA-256 %3), verdict %4")
                         .arg(when).arg(qint64(l.value("received").toDouble())).arg(l.value("sha256").toString(),
                                                                                 l.value("verdict").toString()));
        }
        const QString recordedSha = last.value("sha256").toString();
        // The record must name this upload's file and say OK exactly when the box did. Its SHA-256
        // may be missing for an upload that did not succeed, but never a different one, and an OK
        // must have it.
        if (last.value("file").toString() != file || (recorded == "OK") != (box == "APP Upgrade OK")
            || (!recordedSha.isEmpty() && recordedSha != QString::fromLatin1(sha)) || (recorded == "OK" && recordedSha.isEmpty()))
            fail(QStringLiteral("%1: shown \"%2\", the record's last result says %3 (%4)")
                     .arg(when, box, recorded, last.value("reason").toString()));
        if (exited && (recorded != "INTERRUPTED" || last.value("reason").toString() != "stopped-after-file"))
            fail(QStringLiteral("%1: the window was closed after the whole file, the record says %2 (%3)")
                     .arg(when, recorded, last.value("reason").toString()));
    }

    const QString m_simulator;
    const std::uint64_t m_seed;
    const QString m_work;
    std::mt19937_64 m_rng;
    // Connections made to each address over all batches so far, to be matched by the simulator's
    // count.
    std::map<QString, int> m_expected;
    std::vector<Sample> m_samples;
    const int m_retries;
    const int m_verdictMs;
    int m_okCount = 0, m_cancelCount = 0, m_connections = 0;
    int m_windowExpected = 0, m_windowOk = 0;
};

// After the warm-up (the first sample past `warm`), the last sample of a phase
// against it: descriptors and threads the same, memory within `rssSlackKb`.
bool judge(const std::vector<Sample>& samples, const QString& phase, int warm, long rssSlackKb, bool strictRss)
{
    const Sample* base = nullptr;
    const Sample* last = nullptr;
    for (const Sample& s : samples) {
        if (s.phase != phase)
            continue;
        // With the defaults of 1000 batches, a sample every 50 and a warm-up of 100, the base is
        // the sample at 100 and the last is the settled one at 1000.
        if (!base && s.n >= warm)
            base = &s;
        last = &s;
    }
    // A short run has nothing to compare and passes; its checks after each batch and upload have
    // been made all the same.
    if (!base || !last || base == last) {
        std::printf("%s: too few samples past the warm-up to judge\n", qPrintable(phase));
        return true;
    }
    const long rss = last->rssKb - base->rssKb;
    const long heap = last->heapKb - base->heapKb;
    const int fds = last->fds - base->fds, threads = last->threads - base->threads;
    // None more; fewer is where the warm-up's sample caught a thread under way.
    const bool ok = fds <= 0 && threads <= 0 && (!strictRss || rss <= rssSlackKb);
    // The heap's growth is printed but not judged. The words "1 MiB" are fixed text and fit the
    // 1024 KiB that both calls pass, so a change of that number has to be made here as well.
    std::printf("%s: from %d to %d: %+d descriptors, %+d threads, %+ld KiB resident (%s), %+ld KiB of heap in use\n",
                qPrintable(phase), base->n, last->n, fds, threads, rss, rss <= rssSlackKb ? "within 1 MiB" : "over 1 MiB",
                heap);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform's word on every window it places.
    static const QtMessageHandler qtHandler = qInstallMessageHandler(nullptr);
    // The lambda has to be a plain function pointer and can capture nothing, which is why the
    // handler it passes other messages on to is static.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (!text.contains(QLatin1String("does not support propagateSizeHints")))
            qtHandler(type, context, text);
    });
    // The platform and the dialog attribute have to be set before the QApplication is made, as it
    // reads them while it starts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication qapp(argc, argv);
    const QStringList args = qapp.arguments();
    // The word after `name`, or the fallback if the name is absent or stands last. Text that is
    // not a number becomes 0 in toInt(), which for --batches or --uploads leaves that phase out.
    auto option = [&](const QString& name, const QString& fallback) {
        const qsizetype i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };
    const int batches = option("--batches", "1000").toInt();
    const int uploads = option("--uploads", "200").toInt();
    // At least 1, because it is used as a divisor in `b % every`.
    const int every = std::max(1, option("--every", "50").toInt());
    const int everyUpload = std::max(1, option("--every-upload", "20").toInt());
    const int warm = option("--warm-up", QString::number(std::max(every, batches / 10))).toInt();
    const int warmUpload = option("--warm-up-uploads", QString::number(std::max(everyUpload, uploads / 10))).toInt();
    const std::uint64_t seed = option("--seed", "1").toULongLong();
    const QString simulator = option("--simulator", QStringLiteral(QALDREN_REGISTER));
    const QString csv = option("--csv", {});
    // The window's own retries of a register that did not ask for the file,
    // each after a second's pause; the suite's short soak does without.
    const int retries = option("--retries", "2").toInt();
    const int verdictMs = option("--verdict-ms", "1000").toInt();
    // Without this option growth of resident memory is only reported; descriptors and threads are
    // judged either way.
    const bool strictRss = args.contains("--strict-memory");
    if (args.contains("--help")) {
        std::printf("usage: qaldren-soak [--batches N] [--uploads M] [--every K] [--every-upload K] [--warm-up N]\n"
                    "                    [--warm-up-uploads M] [--seed S] [--csv FILE] [--strict-memory] [--simulator PATH]\n"
                    "                    [--retries N] [--verdict-ms MS]\n");
        return 0;
    }
    {
        // Register 1's address must be our own, on loopback: the shop network of tools/shop-net.
        const int fd = bindAsRegisterOne(0);
        if (fd < 0) {
            std::fprintf(stderr, "qaldren-soak: needs the private shop network: run it through tools/shop-net\n");
            // Kept apart from the 1 of a failed check: here nothing was tested.
            return 77;
        }
        ::close(fd);
    }
    // A record of its own, removed at the end; never the machine's.
    QTemporaryDir state;
    QTemporaryDir work;
    // Set before the first check can fail, since fail() skips the destructors that would remove
    // these folders.
    g_folders = {state.path(), work.path()};
    // Both variables must be set before the first call of RecordLog::defaultPath(). The second
    // names a folder inside the temporary one that is not created here.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    qputenv("QALDREN_STATE_DIR", QFile::encodeName(state.path() + "/no-machine-record"));

    std::printf("phase        n   rss_kb  heap_kb   fds threads record_bytes records  load\n");
    Soak soak(simulator, seed, work.path(), retries, verdictMs);
    if (batches > 0)
        soak.batches(batches, every);
    // Follows the batches in the same process and on the same record, so the windows start with
    // what the batches left behind.
    if (uploads > 0)
        soak.uploads(uploads, everyUpload);

    bool ok = true;
    // judge() stands before `&& ok` so that it runs, and prints its line, for the second phase
    // even when the first has failed.
    if (batches > 0)
        ok = judge(soak.samples(), "batch", warm, 1024, strictRss) && ok;
    if (uploads > 0)
        ok = judge(soak.samples(), "window", warmUpload, 1024, strictRss) && ok;
    // Written before the outcome is returned, so that a run that grew leaves its figures too.
    if (!csv.isEmpty()) {
        QFile f(csv);
        if (f.open(QIODevice::WriteOnly)) {
            f.write("phase,n,rss_kb,heap_kb,fds,threads,record_bytes,record_files,load\n");
            for (const Sample& s : soak.samples())
                f.write(QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9\n").arg(s.phase).arg(s.n).arg(s.rssKb).arg(s.heapKb).arg(s.fds)
                            .arg(s.threads).arg(s.recordBytes).arg(s.recordFiles).arg(s.load).toUtf8());
        }
    }
    if (!ok) {
        std::fprintf(stderr, "qaldren-soak: descriptors or threads (or memory) grew after the warm-up\n");
        return 1;
    }
    std::printf("qaldren-soak: every check passed\n");
    return 0;
}
