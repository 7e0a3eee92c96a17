// The report a shop keeps of a run of the several-registers window, as a PDF:
// what was sent, where, when, by whom, and what each register came to. The
// facts are a plain value, gathered once the run has ended; writing them is
// Report's, in the operator's language (tr()) and in the Korean font the
// package depends on, so that Hangul labels come out.
#pragma once

#include "RegisterLock.h"
#include "Result.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

class Batch;
class RegisterTable;

struct ReportRegister {
    int number = 0;
    QString label;
    Result result = Result::Pending;
    Reason reason = Reason::None;
    int error = 0;
    int verdict = -1;
    int tries = 0;
    LockHolder holder;             // BUSY: who was uploading to it; may-be-flashing: whose upload left it so
    std::uint64_t bytes = 0;       // delivered (uploads)
    double seconds = -1;           // negative: no time to show
    // Of which run the result is: this one, retried by it, held back from
    // it (it may be writing its flash), or an earlier run of the same file.
    enum class Run { This, Retried, HeldBack, Earlier };
    Run run = Run::This;
};

struct RunReport {
    QString shopFile;              // empty: the shop is registers 1 to 32
    UploadKind kind = UploadKind::Scan;
    QString file;                  // an upload's file, as chosen
    std::uint64_t size = 0;
    QByteArray sha256Hex;          // of the bytes every register was sent
    QDateTime started;
    QDateTime ended;
    QString host;
    QString user;
    std::vector<ReportRegister> registers;   // the whole shop, each with its last result of this file
    QString totals;                // their counts, as the window's summary line gives them
};

class Report {
    Q_DECLARE_TR_FUNCTIONS(Report)
public:
    // The facts of a batch that has finished (`retry`: sent by Retry
    // Failed), with every register of the table that shows a result of the
    // same file and kind; labels and results as the table shows them.
    static RunReport of(const Batch& batch, const RegisterTable& table, const QString& shopFile,
                        const QDateTime& started, const QDateTime& ended, bool retry = false);

    // qaldren-report-YYYYMMDD-HHMM.pdf for a run that ended at `ended`.
    static QString defaultFileName(const QDateTime& ended);

    // Writes the PDF at `path` whole, or leaves what was there and says why
    // in `error` (the system's words).
    static bool write(const RunReport& report, const QString& path, QString* error);

    // The font the report is written in, from fonts-nanum. Not NanumGothic:
    // its cmap gives the space's glyph to U+0000-U+001F as well, and the PDF's
    // text then reads U+0001 for every space, so that neither a search nor a
    // copy finds "FAIL (0x16)".
    static constexpr const char* kFontFamily = "NanumBarunGothic";
    // The family the report uses: kFontFamily where it is installed, found
    // by its own name whatever the locale (under a Korean one the font
    // database lists it as 나눔바른고딕); else any font with Hangul.
    static QString fontFamily();
};
