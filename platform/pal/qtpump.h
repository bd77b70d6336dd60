// Pumps the calling thread's message queue from a Qt event loop: a socket
// notifier on the queue's eventfd dispatches the waiting messages whenever
// the loop runs. Install it on the thread that owns the hidden windows.
#pragma once

#include "pal/messages.h"

#include <QObject>
#include <QSocketNotifier>

namespace pal {

inline QSocketNotifier *InstallQtMessagePump(QObject *parent)
{
    auto *notifier = new QSocketNotifier(MessageQueueFd(), QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { DispatchPending(); });
    return notifier;
}

} // namespace pal
