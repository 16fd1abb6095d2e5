#include "HttpClient.h"

#include <QStringDecoder>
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
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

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

HttpResponse HttpClient::send(const HttpRequest& request) const
{
    HttpResponse response;
    if (!curlReady()) {
        response.error = QStringLiteral("The HTTP library could not be initialised");
        return response;
    }
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        response.error = QStringLiteral("The HTTP library could not be initialised");
        return response;
    }
    CURL* const e = easy.get();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    // A larger body goes out at once instead of after a pause for a reply
    // that many servers never send.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    for (const auto& [name, value] : request.headers)
        headers.reset(curl_slist_append(headers.release(), (name + ": " + value).constData()));

    const QByteArray url = request.url.toUtf8();
    char errorText[CURL_ERROR_SIZE] = {};
    TransferWatch watch;
    watch.cancel = m_cancel;
    watch.stallLimit = std::chrono::milliseconds(m_stallTimeoutMs);
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, m_followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectTimeoutMs));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(m_deadlineMs));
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

    const CURLcode result = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);
    if (result != CURLE_OK) {
        if (watch.cancelled)
            response.error = QStringLiteral("The request was cancelled");
        else if (sink.tooLarge) {
            response.error = QStringLiteral("The reply is larger than %1 bytes").arg(m_maxBodySize);
            response.body.clear();
        }
        else if (watch.stalled)
            response.error = QStringLiteral("Timed out: nothing was sent or received for %1 ms")
                                 .arg(m_stallTimeoutMs);
        else
            response.error = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result));
        return response;
    }
    const char* contentType = nullptr;
    curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &contentType);
    response.charset = charsetOf(contentType);
    return response;
}

} // namespace tessel
