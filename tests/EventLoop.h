// Waiting for the event loop's own state rather than for time.
#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

// Delivers until nothing is left to deliver: no posted event and no ready
// notifier. Use it to show that something did NOT happen, once what the test
// provoked is already in the kernel (or posted): anything that would be
// reported has been reported by the time this returns true. False means the
// loop never went idle, e.g. a level-triggered notifier that keeps firing.
inline bool deliverUntilIdle()
{
    QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher();
    for (int i = 0; i < 100000; ++i) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher->processEvents(QEventLoop::AllEvents))
            return true;
    }
    return false;
}
