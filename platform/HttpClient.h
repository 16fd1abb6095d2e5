#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <optional>
#include <utility>

namespace tessel {

struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    // Extra header lines as name and value, e.g. {"Content-Type", "application/json"}.
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

struct HttpResponse {
    // The status of the last reply; 0 when none arrived.
    int status = 0;
    QByteArray body;
    // The character set the reply's content type declares, lower case; empty
    // when it declares none.
    QByteArray charset;
    // Why the request failed (no connection, name resolution, secure
    // connection, time-out, cancelled, a reply cut short); empty when a whole
    // reply arrived, whatever its status.
    QString error;

    bool failed() const { return !error.isEmpty(); }
    // The body decoded by its declared character set, UTF-8 when none is
    // declared; nothing when the character set is unknown.
    std::optional<QString> text() const;
};

// A synchronous HTTP(S) client: one request at a time, on the calling thread.
// Redirects are followed unless switched off. Never throws.
class HttpClient {
public:
    static constexpr int kDefaultTimeoutMs = 60000;

    // connectTimeoutMs bounds the connect; stallTimeoutMs ends a request in
    // which no byte moved for that long, counted from its start.
    explicit HttpClient(int connectTimeoutMs = kDefaultTimeoutMs, int stallTimeoutMs = kDefaultTimeoutMs)
        : m_connectTimeoutMs(connectTimeoutMs), m_stallTimeoutMs(stallTimeoutMs)
    {
    }

    // While the flag is true a request ends soon with an error; another thread
    // may set it.
    void setCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    // A request that has not ended this long after its start fails, however
    // steadily its bytes move; 0 sets no such limit.
    void setDeadline(int deadlineMs) { m_deadlineMs = deadlineMs; }
    // A reply body longer than this fails the request, and keeps no body, as soon
    // as it grows past it; a negative size sets no limit.
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    // Off: a redirect is returned as the reply, its status included.
    void setFollowRedirects(bool follow) { m_followRedirects = follow; }

    HttpResponse send(const HttpRequest& request) const;

private:
    int m_connectTimeoutMs;
    int m_stallTimeoutMs;
    const std::atomic<bool>* m_cancel = nullptr;
    int m_deadlineMs = 0;
    qint64 m_maxBodySize = -1;
    bool m_followRedirects = true;
};

} // namespace tessel
