#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

class QIODevice;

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
    // Empty when the body went to the client's body device.
    QByteArray body;
    // The character set the reply's content type declares, lower case; empty
    // when it declares none.
    QByteArray charset;
    // Why the request failed (no connection, name resolution, secure
    // connection, time-out, cancelled, a reply cut short of its announced
    // length or last chunk); empty when a reply arrived to its end, whatever
    // its status.
    QString error;
    // True when the reply's body ran until the server closed the connection:
    // an HTTP/1 reply that announced no length and was not sent in chunks.
    // Its end cannot be told from a cut, so the request cannot fail for one.
    bool endUncertain = false;
    // The content codings of the reply's body as its Content-Encoding names
    // them (such as "gzip"); empty when it names none. The body is as it came:
    // the client undoes no content coding.
    QByteArray contentCoding;

    bool failed() const { return !error.isEmpty(); }
    // The body decoded by its declared character set, UTF-8 when none is
    // declared; nothing when the character set is unknown.
    std::optional<QString> text() const;
};

// Which redirects a request follows. A redirect that the rule refuses fails
// the request, so that nothing of it (a body, a query) reaches the place it
// names.
enum class Redirects {
    // A redirect is returned as the reply, its status included.
    None,
    // Only to the same scheme, host and port.
    SameOrigin,
    // Anywhere, but never from https to http.
    NoDowngrade,
};

// A synchronous HTTP(S) client: one request at a time, on the calling thread.
// Never throws.
class HttpClient {
public:
    static constexpr int kDefaultTimeoutMs = 60000;
    static constexpr int kMaxRedirects = 10;

    // connectTimeoutMs bounds the connection: the name, TCP and TLS.
    // stallTimeoutMs, the read limit, ends a request in which no byte moved
    // for that long once it is connected; every byte that arrives restarts
    // it, those of the reply's head included.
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
    // as it grows past it or announces more; a negative size sets no limit.
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    // The body of a 2xx reply is written to this device, open for writing, as
    // it arrives, instead of being kept in HttpResponse::body; the bodies of
    // other replies (redirects, error pages) are read and dropped. A write
    // that fails ends the request.
    void setBodyDevice(QIODevice* device) { m_bodyDevice = device; }
    // Which redirects to follow; NoDowngrade unless set.
    void setRedirects(Redirects redirects) { m_redirects = redirects; }
    // Trusts the certificates of this PEM file instead of the system's.
    void setTrustedCertificates(const QString& pemFile) { m_trustedCertificates = pemFile; }

    HttpResponse send(const HttpRequest& request) const;

private:
    struct Transfer;
    // One request without following redirects, ended at the deadline when
    // there is one.
    Transfer perform(const HttpRequest& request,
                     std::optional<std::chrono::steady_clock::time_point> deadline) const;
    QString deadlineError() const;
    bool cancelled() const { return m_cancel && m_cancel->load(); }

    int m_connectTimeoutMs;
    int m_stallTimeoutMs;
    const std::atomic<bool>* m_cancel = nullptr;
    int m_deadlineMs = 0;
    qint64 m_maxBodySize = -1;
    QIODevice* m_bodyDevice = nullptr;
    Redirects m_redirects = Redirects::NoDowngrade;
    QString m_trustedCertificates;
};

} // namespace tessel
