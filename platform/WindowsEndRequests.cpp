#include "Platform.h"

#include "win32/EndRequests.h"

#include <QMetaObject>
#include <QObject>

namespace tessel {

namespace {

std::atomic<bool> g_endRequested = false;

} // namespace

const std::atomic<bool>& endRequest()
{
    return g_endRequested;
}

struct EndRequestWatcher::State {
    // Lives in the creating thread; requests reach its event loop through it.
    QObject context;
    // Made after the context and gone before it: no request comes after.
    std::unique_ptr<win32::EndRequests> requests;
};

EndRequestWatcher::EndRequestWatcher(std::function<void()> onRequest) : m_state(std::make_unique<State>())
{
    // Console events come on a thread of the system.
    QObject* context = &m_state->context;
    m_state->requests = std::make_unique<win32::EndRequests>([context, onRequest = std::move(onRequest)] {
        g_endRequested = true;
        QMetaObject::invokeMethod(context, onRequest, Qt::QueuedConnection);
    });
}

EndRequestWatcher::~EndRequestWatcher() = default;

} // namespace tessel
