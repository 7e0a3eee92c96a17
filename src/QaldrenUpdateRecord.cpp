// The main window's lines in the record every front end shares.
#include "QaldrenUpdateDlg.h"

#include "ShownText.h"
#include "platform/Application.h"

#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace platform;

// Nothing goes to the register before its start is on the disk: the record
// is what later tells whether it may still be writing its flash.
bool QaldrenUpdateDlg::RecordStart(SessionMode mode, const QString& strPath)
{
    const QFileInfo info(strPath);
    File& file = mode == MODE_APP ? m_fileApp : m_filePicture;
    m_recordUpload = RecordUpload{mode == MODE_APP ? UploadKind::App : UploadKind::Picture, info.absoluteFilePath(),
                                  info.fileName(), file.GetLength(), QString()};
    m_bStreamBegun = false;
    m_bWholeSent = false;
    m_recordClock.start();
    // The SHA-256 is known only once the file has gone: the result line
    // carries it, and only an OK line with it says the register has the file.
    const RecordPlace place = RecordLog::place();
    auto record = std::make_unique<RecordLog>();
    RecordProblem problem;
    if (!RecordLog::mayUpdate(place, &problem) || !record->open(place.path, &problem)
        || !record->append(RecordLog::runLine(m_recordUpload, {m_nRegister}), false, &problem)
        || !record->append(RecordLog::registerLine(true, m_nRegister, QString::fromStdString(m_strAddress), m_recordUpload),
                           true, &problem)) {
        MessageBox(RecordProblemBox(problem, true));
        return false;
    }
    if (record->created() && !place.machine)
        std::fprintf(stderr, "%s: started this account's own record %s (the packages are not installed here, so there "
                             "is no record for the whole computer)\n",
                     applicationTitle().toLocal8Bit().constData(), place.path.toLocal8Bit().constData());
    m_pRecord = std::move(record);
    return true;
}

// The record is what every front end decides by: the operator is told in
// a box when it could not be written.
std::string QaldrenUpdateDlg::RecordProblemBox(const RecordProblem& problem, bool beforeSending) const
{
    if (problem.operation == RecordProblem::Operation::NotMember)
        return "Only root and the members of the group " + shownText(problem.group).toStdString()
            + " may update registers on this computer, and account " + shownText(problem.account).toStdString()
            + " is not one. An administrator adds it with \"adduser " + shownText(problem.account).toStdString() + " "
            + shownText(problem.group).toStdString() + "\"; then log in again. Nothing was sent.";
    const std::string what = "The record " + shownText(problem.path).toStdString() + " could not be "
        + (problem.operation == RecordProblem::Operation::Read ? "read" : "written") + " (" + std::strerror(problem.error)
        + ").";
    return beforeSending ? what + " Nothing was sent to register " + std::to_string(m_nRegister) + "."
                         : what + " This upload's result is not in it, and other programs will not know of it.";
}

// Once per session: the first result ends it. On the disk before the
// operator is shown that result.
void QaldrenUpdateDlg::RecordResult(Result result, Reason reason, int nVerdict)
{
    if (!m_pRecord)
        return;
    const std::unique_ptr<RecordLog> record = std::move(m_pRecord);
    const bool whole = m_bWholeSent;
    RecordUpload upload = m_recordUpload;
    // Empty when the file no longer held what was sent: such a line never
    // makes the register current.
    if (whole)
        upload.sha256 = QString::fromLatin1(SentSha256Hex());
    std::optional<std::uint64_t> bytes;
    if (whole)
        bytes = upload.size;
    else if (!m_bStreamBegun)
        bytes = 0;
    const QJsonObject line = RecordLog::resultLine(m_nRegister, QString::fromStdString(m_strAddress), upload,
                                                   RecordOutcome{result, reason, nVerdict, 0, bytes, 1,
                                                                 double(m_recordClock.elapsed()) / 1000.0, {}, {}});
    RecordProblem problem;
    if (record->append(line, true, &problem))
        return;
    // The program is ending: no window is left to tell it in.
    if (m_bEnding) {
        std::fprintf(stderr, "%s: %s\n", applicationTitle().toLocal8Bit().constData(),
                     RecordProblemBox(problem, false).c_str());
        return;
    }
    MessageBox(RecordProblemBox(problem, false) + " It was: " + resultName(result).toStdString() + ".");
}
