#pragma once

#include <QByteArray>
#include <initializer_list>

namespace tessel::test {

// Bytes written as numbers, as the packet tables read best.
inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(char(value));
    return result;
}

} // namespace tessel::test
