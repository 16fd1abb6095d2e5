#include "HttpClient.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>
#include <chrono>
#include <curl/curl.h>
#include <memory>

namespace tessel {

namespace {

bool curlReady()
{
    // Once per process; a function-local static is set up by one thread only.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    return initialised == CURLE_OK;
}

// The reply body as it arrives, up to its limit.
struct BodySink {
    QByteArray* body = nullptr;
    qint64 maxSize = -1;
    bool tooLarge = false;
};

size_t collectBody(char* data, size_t size, size_t count, void* target)
{
    auto& sink = *static_cast<BodySink*>(target);
    const qint64 length = qint64(size * count);
    if (sink.maxSize >= 0 && sink.body->size() + length > sink.maxSize) {
        sink.tooLarge = true;
        return 0;
    }
    sink.body->append(data, qsizetype(length));
    return size * count;
}

// Ends a transfer that was cancelled or in which no byte moved for too long.
struct TransferWatch {
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::milliseconds stallLimit;
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
    curl_off_t moved = 0;
    bool cancelled = false;
    bool stalled = false;
};

int watchTransfer(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto& watch = *static_cast<TransferWatch*>(data);
    if (watch.cancel && watch.cancel->load()) {
        watch.cancelled = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (received + sent != watch.moved) {
        watch.moved = received + sent;
        watch.lastMove = now;
    } else if (now - watch.lastMove >= watch.stallLimit) {
        watch.stalled = true;
        return 1;
    }
    return 0;
}

QByteArray charsetOf(const char* contentType)
{
    if (!contentType)
        return {};
    const QList<QByteArray> parts = QByteArray(contentType).split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals < 0 || part.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// How long a transfer waits for its sockets before it looks at its cancel
// flag again.
constexpr int kPollMs = 100;

const QString kNotInitialised = QStringLiteral("The HTTP library could not be initialised");
const QString kCancelled = QStringLiteral("The request was cancelled");

// Runs one transfer to its end, or until stop() is true; stop() is asked at
// least every kPollMs, however silent the peer.
template <typename Stop>
CURLcode run(CURLM* multi, CURL* easy, Stop stop)
{
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    result = message->data.result;
            }
            break;
        }
        if (stop()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int effectivePort(const QUrl& url)
{
    return url.port(url.scheme() == u"https" ? 443 : 80);
}

bool mayFollow(Redirects rule, const QUrl& from, const QUrl& to)
{
    const QString scheme = to.scheme();
    if (!to.isValid() || (scheme != u"http" && scheme != u"https"))
        return false;
    if (rule == Redirects::SameOrigin)
        return scheme == from.scheme() && to.host() == from.host() && effectivePort(to) == effectivePort(from);
    return !(from.scheme() == u"https" && scheme == u"http");
}

// The request that a redirect asks for. As browsers do, a form posted to a
// place that moved is not posted again there, and a 303 always asks with GET.
HttpRequest redirected(const HttpRequest& request, int status, const QString& location)
{
    HttpRequest next = request;
    next.url = location;
    const bool toGet = (status == 303 && request.method != "HEAD")
                       || ((status == 301 || status == 302) && request.method == "POST");
    if (toGet) {
        next.method = "GET";
        next.body.clear();
        next.headers.removeIf([](const auto& header) {
            return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        });
    }
    return next;
}

} // namespace

std::optional<QString> HttpResponse::text() const
{
    QStringDecoder decoder(charset.isEmpty() ? "utf-8" : charset.constData());
    if (!decoder.isValid())
        return std::nullopt;
    QString result = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return result;
}

struct HttpClient::Transfer {
    HttpResponse response;
    // Where a redirect reply points, as a whole address; empty when it points nowhere.
    QString location;
};

HttpClient::Transfer HttpClient::perform(const HttpRequest& request, int timeoutMs) const
{
    Transfer transfer;
    HttpResponse& response = transfer.response;
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        response.error = kNotInitialised;
        return transfer;
    }
    CURL* const e = easy.get();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    // A larger body goes out at once instead of after a pause for a reply
    // that many servers never send.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    for (const auto& [name, value] : request.headers)
        headers.reset(curl_slist_append(headers.release(), (name + ": " + value).constData()));

    const QByteArray url = request.url.toUtf8();
    const QByteArray trusted = QFile::encodeName(m_trustedCertificates);
    char errorText[CURL_ERROR_SIZE] = {};
    TransferWatch watch;
    watch.cancel = m_cancel;
    watch.stallLimit = std::chrono::milliseconds(m_stallTimeoutMs);
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by send(), which checks where each one leads.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectTimeoutMs));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(timeoutMs));
    if (!trusted.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAINFO, trusted.constData());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &watchTransfer);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collectBody);
    BodySink sink{&response.body, m_maxBodySize};
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    if (request.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.constData());
        if (request.method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.constData());
    }

    const CURLcode result = run(multi.get(), e, [this, &watch] {
        if (!cancelled())
            return false;
        watch.cancelled = true;
        return true;
    });
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);
    if (result != CURLE_OK) {
        if (watch.cancelled)
            response.error = kCancelled;
        else if (sink.tooLarge) {
            response.error = QStringLiteral("The reply is larger than %1 bytes").arg(m_maxBodySize);
            response.body.clear();
        }
        else if (watch.stalled)
            response.error = QStringLiteral("Timed out: nothing was sent or received for %1 ms")
                                 .arg(m_stallTimeoutMs);
        else
            response.error = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result));
        return transfer;
    }
    const char* contentType = nullptr;
    curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &contentType);
    response.charset = charsetOf(contentType);
    const char* location = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    if (location)
        transfer.location = QString::fromUtf8(location);
    return transfer;
}

HttpResponse HttpClient::send(const HttpRequest& request) const
{
    const auto failure = [](QString error, int status = 0) {
        HttpResponse response;
        response.status = status;
        response.error = std::move(error);
        return response;
    };
    if (!curlReady())
        return failure(kNotInitialised);
    const auto start = std::chrono::steady_clock::now();
    HttpRequest hop = request;
    for (int redirects = 0;; ++redirects) {
        if (cancelled())
            return failure(kCancelled);
        int timeoutMs = 0;
        if (m_deadlineMs > 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            if (spent.count() >= m_deadlineMs)
                return failure(QStringLiteral("Timed out: the request took longer than %1 ms").arg(m_deadlineMs));
            timeoutMs = m_deadlineMs - int(spent.count());
        }
        Transfer transfer = perform(hop, timeoutMs);
        const int status = transfer.response.status;
        if (transfer.response.failed() || m_redirects == Redirects::None || transfer.location.isEmpty()
            || !isRedirect(status))
            return std::move(transfer.response);
        if (!mayFollow(m_redirects, QUrl(hop.url), QUrl(transfer.location)))
            return failure(QStringLiteral("Refused to follow a redirect from %1 to %2")
                               .arg(QUrl(hop.url).adjusted(QUrl::RemoveQuery).toString(), transfer.location),
                           status);
        if (redirects == kMaxRedirects)
            return failure(QStringLiteral("Stopped after %1 redirects").arg(kMaxRedirects), status);
        hop = redirected(hop, status, transfer.location);
    }
}

} // namespace tessel
