// Points the marks every front end leaves (QALDREN_MARKS_DIR) at a folder of
// the test's own for as long as it lives, then back to what it was: a test
// never reads or writes the machine's own folder.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

class MarksFolder {
public:
    explicit MarksFolder(const QString& path) : m_before(qgetenv(kName))
    {
        qputenv(kName, QFile::encodeName(path));
    }
    ~MarksFolder()
    {
        if (m_before.isNull())
            qunsetenv(kName);
        else
            qputenv(kName, m_before);
    }
    MarksFolder(const MarksFolder&) = delete;
    MarksFolder& operator=(const MarksFolder&) = delete;

private:
    static constexpr const char* kName = "QALDREN_MARKS_DIR";
    QByteArray m_before;
};
