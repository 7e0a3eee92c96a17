/*
 * Turns a JSON object into one compact line and writes it under a process-wide lock, so lines from
 * different threads never mix.
 */
#include "Log.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_outMutex;
}

void printLine(const QJsonObject& o)
{
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
    std::lock_guard lock(g_outMutex);
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
