// Writes qaldren-push's manual page at build time: the template with its
// OPTIONS from the table that drives the parser and --help.
#include "CommandLine.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

// Builds the whole page in memory and writes it only after every check has passed, ending with 2
// for a wrong call and 1 for a file or template it cannot use.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qaldren-push-manual TEMPLATE PAGE\n");
        return 2;
    }
    QFile in(QFile::decodeName(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "qaldren-push-manual: cannot read %s\n", argv[1]);
        return 1;
    }
    QString page = QString::fromUtf8(in.readAll());
    const QString marker = QStringLiteral(".\\\" The options, written in at build time from the table that drives --help.\n");
    // replace() fills every match, so two markers would print the options twice, and none would
    // leave them out.
    if (page.count(marker) != 1) {
        std::fprintf(stderr, "qaldren-push-manual: %s has no single line where the options go\n", argv[1]);
        return 1;
    }
    page.replace(marker, manualOptions());
    // QSaveFile puts the page in place only at commit().
    QSaveFile out(QFile::decodeName(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(page.toUtf8()) < 0 || !out.commit()) {
        std::fprintf(stderr, "qaldren-push-manual: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
