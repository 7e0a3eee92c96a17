// Points the machine's record folder (QALDREN_STATE_DIR) at a folder of the
// test's own for as long as it lives, then back to what it was: a test never
// reads or writes the machine's own record.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

class MachineRecord {
public:
    explicit MachineRecord(const QString& folder) : m_before(qgetenv(kName))
    {
        qputenv(kName, QFile::encodeName(folder));
    }
    ~MachineRecord()
    {
        if (m_before.isNull())
            qunsetenv(kName);
        else
            qputenv(kName, m_before);
    }
    MachineRecord(const MachineRecord&) = delete;
    MachineRecord& operator=(const MachineRecord&) = delete;

private:
    static constexpr const char* kName = "QALDREN_STATE_DIR";
    QByteArray m_before;
};
