// The simulator playing a shop's registers, for the suites that drive a whole
// shop (qaldren-push, the several-registers window). Unlike Simulator.h it
// does not block: its JSON lines are collected from the event loop while the
// program under test runs.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTest>

#ifndef QALDREN_REGISTER
#error "QALDREN_REGISTER must name the simulator executable"
#endif

// How long a test may wait for the simulator's line about an upload: a bound
// on a failure, not a time anything takes. A register reading slowly notices
// a reset only at its next read, later still on a loaded machine.
constexpr int kSimulatorMs = 30000;

// Register n's address in the shop.
inline QString addressOf(int reg)
{
    return QStringLiteral("192.168.0.%1").arg(reg + 10);
}

class Registers {
public:
    // Starts it and waits until `addresses` of them listen. `netns`: start it
    // in the registers' namespace of a linked shop.
    bool start(const QStringList& args, int addresses, const QString& netns = {})
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines << QJsonDocument::fromJson(m_process.readLine()).object();
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (netns.isEmpty())
            m_process.start(QStringLiteral(QALDREN_REGISTER), args);
        else
            m_process.start("ip", QStringList{"netns", "exec", netns, QStringLiteral(QALDREN_REGISTER)} + args);
        return QTest::qWaitFor([&] { return events("listening").size() == addresses; }, 20000);
    }
    ~Registers()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // The lines of this event so far, of one address or of all.
    QList<QJsonObject> events(const QString& event, const QString& address = {}) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject& l : m_lines)
            if (l.value("event") == event && (address.isEmpty() || l.value("address") == address))
                out << l;
        return out;
    }

private:
    QProcess m_process;
    QList<QJsonObject> m_lines;
};
