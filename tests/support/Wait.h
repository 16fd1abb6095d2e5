#pragma once

#include <QTest>

namespace tessel::test {

// Runs the event loop until the condition holds; false when it still does not
// after the time-out.
template <class Condition>
bool waitFor(Condition condition, int timeoutMs = 10000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace tessel::test
