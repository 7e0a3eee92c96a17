/*
 * Checks a file for upload, cheapest rule first. checkUploadFile() runs the name rules, then opens
 * the file, then applies the size rules, and stops at the first problem. Of these functions only
 * openUploadFile() hands out a descriptor, and only on success.
 */
#include "UploadFile.h"

#include "UpdateProtocol.h"
#include "platform/RegularFile.h"

#include <QFile>

#include <unistd.h>

std::optional<std::string> registerFileName(const QString& name)
{
    // Names copied from some systems arrive decomposed; the register's code
    // page has only the composed Hangul syllables.
    return toRegisterCodePage(name.normalized(QString::NormalizationForm_C).toStdString());
}

FileCheck checkUploadName(UploadKind kind, const QString& fileName)
{
    FileCheck check;
    if (kind == UploadKind::App) {
        // The register takes the application only under its own name.
        if (fileName != QLatin1String("qaldren") && fileName != QLatin1String("QALDREN"))
            check.problem = FileProblem::ApplicationName;
        return check;
    }
    // Kinds other than the application and pictures have no name rule here.
    if (kind != UploadKind::Picture)
        return check;
    const auto onWire = registerFileName(fileName);
    if (!onWire) {
        check.problem = FileProblem::PictureCodePage;
        return check;
    }
    // Set before the length test, so that a front end can say how long a refused name is: ten
    // Hangul syllables at two bytes each make 20, one over the limit.
    check.nameBytes = onWire->size();
    if (onWire->size() > UpdateRequest::kMaxName)
        check.problem = FileProblem::PictureNameLength;
    return check;
}

FileProblem checkUploadSize(UploadKind kind, std::uint64_t size)
{
    // Exactly 0xFFFFFFFF bytes still passes.
    if (size > kMaxUploadSize)
        return FileProblem::TooLarge;
    if (kind == UploadKind::App && size == 0)
        return FileProblem::EmptyApplication;
    return FileProblem::None;
}

FileProblem openUploadFile(const QString& path, int* fd, std::uint64_t* size, int* error)
{
    const platform::RegularFile file = platform::openRegularFile(QFile::encodeName(path).constData());
    *fd = -1;
    *error = file.error;
    // On failure *fd stays -1 and *size is not written, so callers set their own starting value.
    if (file.fd < 0)
        return file.notRegular ? FileProblem::NotRegularFile : FileProblem::CannotOpen;
    if (file.size > kMaxUploadSize) {
        ::close(file.fd);
        return FileProblem::TooLarge;
    }
    *fd = file.fd;
    *size = file.size;
    return FileProblem::None;
}

FileCheck checkUploadFile(UploadKind kind, const QString& path)
{
    // Only what follows the last slash is judged: "/tmp/a.bmp" gives "a.bmp". A bad name returns
    // before the disk is touched.
    FileCheck check = checkUploadName(kind, path.section('/', -1));
    if (check.problem != FileProblem::None)
        return check;
    int fd = -1;
    std::uint64_t size = 0;
    check.problem = openUploadFile(path, &fd, &size, &check.error);
    if (check.problem != FileProblem::None)
        return check;
    ::close(fd);
    check.problem = checkUploadSize(kind, size);
    return check;
}
