// Runs the register simulator as a child process and reads its JSON lines.
#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QVariant>

#ifndef QALDREN_REGISTER
#error "QALDREN_REGISTER must name the simulator executable"
#endif

class Simulator {
public:
    // Starts it and waits until every address listens; false if it did not.
    bool start(const QStringList& args, int addresses = 1)
    {
        m_process.setProgram(QStringLiteral(QALDREN_REGISTER));
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        for (int i = 0; i < addresses; ++i) {
            const QJsonObject l = nextLine();
            if (l.value("event") != "listening")
                return false;
            m_port = quint16(l.value("port").toInt());
            m_ports[l.value("address").toString()] = m_port;
        }
        return true;
    }
    ~Simulator()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    quint16 port() const { return m_port; }
    // With --port 0 every address has a port of its own.
    quint16 port(const QString& address) const { return m_ports.value(address); }
    QProcess& process() { return m_process; }

    // The next line of output; an empty object if none came in time.
    QJsonObject nextLine(int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime())))
                if (!m_process.canReadLine())
                    return {};
        }
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QHash<QString, quint16> m_ports;
};

// The findings a line of the simulator names, in the order it made them.
inline QStringList faultsOf(const QJsonObject& line)
{
    return line.value("faults").toVariant().toStringList();
}
