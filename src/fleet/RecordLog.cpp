#include "RecordLog.h"

#include <QJsonDocument>
#include <QSysInfo>

#include <map>

#include <pwd.h>
#include <unistd.h>

std::optional<std::set<int>> RecordLog::notOk(const QString& path, const QString& kind, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the record %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    std::map<int, QString> last;
    int lineNo = 0;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        ++lineNo;
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const int reg = o.value("register").toInt(0);
        if (reg < 1 || reg > 32 || !o.value("result").isString() || !o.value("kind").isString()) {
            *error = QStringLiteral("%1, line %2: not a record of qaldren-push").arg(path).arg(lineNo);
            return std::nullopt;
        }
        if (o.value("kind").toString() == kind)
            last[reg] = o.value("result").toString();
    }
    std::set<int> out;
    for (const auto& [reg, result] : last)
        if (result != "OK")
            out.insert(reg);
    return out;
}

bool RecordLog::open(const QString& path, QString* error)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = QStringLiteral("cannot write the record %1: %2").arg(path, m_file.errorString());
        return false;
    }
    const passwd* pw = ::getpwuid(::getuid());
    m_user = pw ? QString::fromLocal8Bit(pw->pw_name) : qEnvironmentVariable("USER");
    m_host = QSysInfo::machineHostName();
    return true;
}

bool RecordLog::append(QJsonObject entry)
{
    entry["user"] = m_user;
    entry["host"] = m_host;
    // One write per line, so that runs appending to the same record never interleave inside a line.
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    return m_file.write(line) == line.size();
}
