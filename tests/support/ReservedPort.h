#pragma once

#include <QtGlobal>

namespace tessel::test {

// A port on 127.0.0.1 that stays the test's while this lives: a socket bound
// to it, that allows the address's reuse and never listens. A connection to
// the port is refused; the system hands the port to no other socket that
// asks for any free one, nor to an outgoing connection; and a listener that
// allows the address's reuse, as Qt's servers and mosquitto's do, still
// takes it, and takes it again after it closed. So a peer of the test can
// stop and start on the same port without another test's server or client
// taking it in between.
class ReservedPort {
public:
    ReservedPort();
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    // 0 when no port could be reserved.
    quint16 port() const { return m_port; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

} // namespace tessel::test
