#include "StartupTrace.h"

#include <QEvent>
#include <QMetaObject>
#include <QWidget>
#include <cstdio>
#include <ctime>

namespace tessel {

namespace {

// Watches the widget's paints until the first one that counts.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget* widget, const char* what, std::function<bool()> ready)
        : QObject(widget), m_what(what), m_ready(std::move(ready))
    {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || (m_ready && !m_ready()))
            return false;
        watched->removeEventFilter(this);
        // The paint runs after this filter and is flushed in the same pass of
        // the event loop; the time is taken when that pass is over.
        QMetaObject::invokeMethod(this, [this] { write(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void write()
    {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "startup-trace: %s %lld\n", m_what,
                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stderr);
        deleteLater();
    }

    const char* m_what;
    std::function<bool()> m_ready;
};

} // namespace

void traceFirstPaint(QWidget* widget, const char* what, std::function<bool()> ready)
{
    static const bool enabled = qEnvironmentVariableIsSet(kStartupTraceVariable);
    if (enabled)
        new FirstPaintWatch(widget, what, std::move(ready));
}

} // namespace tessel
