// TEMPORARY: lets the window link until the engine's Batch.cpp lands; removed at that merge.
#include "Batch.h"

#include "UpdateProtocol.h"

#include <QDir>
#include <QFileInfo>

// An application file must be spelled all in small or all in capital letters: "Qaldren" is
// refused. A picture's limit applies to the bytes after conversion to the register's code page,
// not to characters. A scan has no file, so nothing is tested.
FileCheck checkUploadName(UploadKind kind, const QString& fileName)
{
    FileCheck c;
    if (kind == UploadKind::App) {
        if (fileName != QLatin1String("qaldren") && fileName != QLatin1String("QALDREN"))
            c.problem = FileProblem::ApplicationName;
    } else if (kind == UploadKind::Picture) {
        const auto wire = toRegisterCodePage(fileName.toStdString());
        if (!wire)
            c.problem = FileProblem::PictureCodePage;
        else if ((c.nameBytes = wire->size()) > UpdateRequest::kMaxName)
            c.problem = FileProblem::PictureNameLength;
    }
    return c;
}

Batch::Batch(BatchSettings settings) : m_settings(std::move(settings)) {}
Batch::~Batch() = default;

// On false, file->problem names the first check that failed, in the order name, opening, empty
// application, and no job has been added.
bool Batch::prepare(FileCheck* file, int* recordError)
{
    *recordError = 0;
    m_plan.kind = m_settings.kind;
    m_plan.retries = m_settings.kind == UploadKind::Scan ? 0 : m_settings.retries;
    m_plan.connectTimeoutMs = m_settings.connectTimeoutMs;
    m_plan.stallTimeoutMs = m_settings.stallTimeoutMs;
    m_plan.verdictTimeoutMs = m_settings.verdictTimeoutMs;
    if (m_settings.kind != UploadKind::Scan) {
        *file = checkUploadName(m_settings.kind, QFileInfo(m_settings.file).fileName());
        if (file->problem != FileProblem::None)
            return false;
        QString error;
        auto opened = SourceFile::open(m_settings.file, &error);
        if (!opened) {
            // The failed open is explained by the size on disk. A missing file has size 0 and so
            // comes out as CannotOpen.
            file->problem = QFileInfo(m_settings.file).size() > qint64(SourceFile::kMaxSize) ? FileProblem::TooLarge
                                                                                             : FileProblem::CannotOpen;
            return false;
        }
        m_source.emplace(std::move(*opened));
        if (m_settings.kind == UploadKind::App && m_source->size() == 0) {
            file->problem = FileProblem::EmptyApplication;
            return false;
        }
        // Dereferencing the converted name relies on checkUploadName() having refused a name that
        // does not convert.
        m_plan.request = m_settings.kind == UploadKind::App
            ? UpdateRequest::forApp(m_source->size()).encode()
            : UpdateRequest::forPicture(m_source->size(), *toRegisterCodePage(m_source->fileName().toStdString())).encode();
        m_plan.fileFd = m_source->fd();
        m_plan.length = m_source->size();
        m_sha256 = m_source->sha256Hex();
    }
    for (int r : m_settings.registers)
        m_jobs.push_back(std::make_unique<Job>(r, m_plan));
    return true;
}

void Batch::start()
{
    m_started = true;
    // With no jobs, jobFinished() would not run, so the end is reported here.
    if (m_jobs.empty()) {
        m_finished = true;
        if (m_allFinished)
            m_allFinished();
        return;
    }
    startMore();
}

// Fills the free slots. With two allowed and five registers, the first two start, and each finish
// lets jobFinished() start the next. Both counters move and the handler is set before start(), so
// a job ending inside that call is counted correctly.
void Batch::startMore()
{
    while (m_running < m_settings.jobs && m_next < m_jobs.size()) {
        Job& job = *m_jobs[m_next++];
        ++m_running;
        job.onFinished([this](Job& j) { jobFinished(j); });
        if (m_jobStarted)
            m_jobStarted(job);
        job.start();
    }
}

void Batch::jobFinished(Job& job)
{
    --m_running;
    ++m_done;
    if (m_jobFinished)
        m_jobFinished(job);
    if (m_done == m_jobs.size()) {
        m_finished = true;
        if (m_allFinished)
            m_allFinished();
        return;
    }
    startMore();
}

void Batch::stop(bool)
{
    m_next = m_jobs.size();
}

void Batch::release(Job&, Result, Reason) {}

// A variable that is set but empty counts as unset, which gives
// ~/.local/state/qaldren-update/record.jsonl.
QString RecordLog::defaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty())
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/qaldren-update/record.jsonl");
}
