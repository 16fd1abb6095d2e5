#include "HttpClient.h"

#include <QFile>
#include <QIODevice>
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

using Clock = std::chrono::steady_clock;

// Which limit ended a transfer, if one did.
enum class Ending { None, Cancelled, ReadLimit, Deadline };

// Ends a transfer that was cancelled, that reached its deadline, or in which
// no byte moved for the read limit once it was connected.
struct TransferWatch {
    CURL* easy = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::optional<Clock::time_point> deadline;
    std::chrono::milliseconds readLimit{0};
    bool connected = false;
    Clock::time_point lastMove = Clock::now();
    curl_off_t moved = 0;
    Ending ending = Ending::None;

    void noteMove() { lastMove = Clock::now(); }
    // True once the transfer is to end; ending says why.
    bool over()
    {
        const auto now = Clock::now();
        if (cancel && cancel->load())
            ending = Ending::Cancelled;
        else if (deadline && now >= *deadline)
            ending = Ending::Deadline;
        else if (!connected) {
            // The read limit counts from the moment the request can go out.
            curl_off_t ready = 0;
            if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &ready) == CURLE_OK && ready > 0) {
                connected = true;
                lastMove = now;
            }
        } else if (now - lastMove >= readLimit)
            ending = Ending::ReadLimit;
        return ending != Ending::None;
    }
};

int watchTransfer(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto& watch = *static_cast<TransferWatch*>(data);
    if (received + sent != watch.moved) {
        watch.moved = received + sent;
        watch.noteMove();
    }
    return watch.over() ? 1 : 0;
}

size_t watchHeader(char*, size_t size, size_t count, void* data)
{
    static_cast<TransferWatch*>(data)->noteMove();
    return size * count;
}

// The reply body as it arrives, up to its limit: kept, or written to the
// device when the reply is a 2xx.
struct BodySink {
    CURL* easy = nullptr;
    QByteArray* body = nullptr;
    QIODevice* device = nullptr;
    qint64 maxSize = -1;
    qint64 received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
};

size_t takeBody(char* data, size_t size, size_t count, void* target)
{
    auto& sink = *static_cast<BodySink*>(target);
    const qint64 length = qint64(size * count);
    if (sink.maxSize >= 0 && sink.received + length > sink.maxSize) {
        sink.tooLarge = true;
        return 0;
    }
    sink.received += length;
    if (!sink.device) {
        sink.body->append(data, qsizetype(length));
        return size * count;
    }
    long status = 0;
    curl_easy_getinfo(sink.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return size * count;
    // A write may take only part of the data, as a disk that fills up does;
    // the next one then fails with the system's reason.
    for (qint64 written = 0; written < length;) {
        const qint64 step = sink.device->write(data + written, length - written);
        if (step <= 0) {
            sink.writeFailed = true;
            return 0;
        }
        written += step;
    }
    return size * count;
}

// "256 MiB", "64 KiB" or "1000 bytes".
QString sizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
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

// Every value of the header in the last reply, joined by ", " as HTTP lets
// repeated fields be; empty when it has none.
QByteArray headerValues(CURL* easy, const char* name)
{
    QByteArray values;
    curl_header* header = nullptr;
    for (size_t index = 0; curl_easy_header(easy, name, index, CURLH_HEADER, -1, &header) == CURLHE_OK; ++index) {
        if (!values.isEmpty())
            values += ", ";
        values += QByteArray(header->value).trimmed();
    }
    return values;
}

// Whether the body of the last reply ended only with the connection. A body
// has no end of its own under HTTP/1 unless its length was announced or it
// came in chunks, the last coding of its transfer being "chunked"; HTTP/2
// and later frame every body.
bool endsWithTheConnection(CURL* easy, const HttpRequest& request, long status)
{
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    if (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1)
        return false;
    if (request.method == "HEAD" || status == 204 || status == 304)
        return false;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0)
        return false;
    const QByteArray last = headerValues(easy, "Transfer-Encoding").split(',').last().trimmed();
    return last.compare("chunked", Qt::CaseInsensitive) != 0;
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

// Runs one transfer to its end, or until its watch ends it; the watch looks
// at least every kPollMs, however silent the peer. Bytes that reach the
// socket count as a move even before the library hands them on, as it does
// with a line of the head only once the line is whole.
CURLcode run(CURLM* multi, CURL* easy, TransferWatch& watch)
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
        if (watch.over()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int active = 0;
        if (curl_multi_poll(multi, nullptr, 0, kPollMs, &active) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (active > 0)
            watch.noteMove();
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

HttpClient::Transfer HttpClient::perform(const HttpRequest& request,
                                         std::optional<Clock::time_point> deadline) const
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
    watch.easy = e;
    watch.cancel = m_cancel;
    watch.deadline = deadline;
    watch.readLimit = std::chrono::milliseconds(m_stallTimeoutMs);
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by send(), which checks where each one leads.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    // The library's only time limit: the read limit and the deadline are the
    // watch's.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectTimeoutMs));
    if (!trusted.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAINFO, trusted.constData());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &watchTransfer);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &watchHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &watch);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &takeBody);
    BodySink sink{e, &response.body, m_bodyDevice, m_maxBodySize};
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    if (m_maxBodySize >= 0)
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_maxBodySize));
    if (request.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.constData());
        if (request.method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.constData());
    }

    const CURLcode result = run(multi.get(), e, watch);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);
    if (result != CURLE_OK) {
        if (watch.ending == Ending::Cancelled)
            response.error = kCancelled;
        else if (watch.ending == Ending::Deadline)
            response.error = deadlineError();
        else if (watch.ending == Ending::ReadLimit)
            response.error = QStringLiteral("Timed out: the read limit of %1 ms passed with nothing sent or received")
                                 .arg(m_stallTimeoutMs);
        else if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            response.error = QStringLiteral("The reply is larger than %1").arg(sizeText(m_maxBodySize));
            response.body.clear();
        }
        else if (sink.writeFailed)
            response.error = QStringLiteral("Could not write the reply: %1").arg(m_bodyDevice->errorString());
        else if (result == CURLE_OPERATION_TIMEDOUT)
            response.error = QStringLiteral("Timed out: the connect limit of %1 ms passed before a connection was made")
                                 .arg(m_connectTimeoutMs);
        else
            response.error = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result));
        return transfer;
    }
    response.endUncertain = endsWithTheConnection(e, request, status);
    response.contentCoding = headerValues(e, "Content-Encoding");
    const char* contentType = nullptr;
    curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &contentType);
    response.charset = charsetOf(contentType);
    const char* location = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    if (location)
        transfer.location = QString::fromUtf8(location);
    return transfer;
}

QString HttpClient::deadlineError() const
{
    return QStringLiteral("Timed out: the overall limit of %1 ms passed before the request ended").arg(m_deadlineMs);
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
    std::optional<Clock::time_point> deadline;
    if (m_deadlineMs > 0)
        deadline = Clock::now() + std::chrono::milliseconds(m_deadlineMs);
    HttpRequest hop = request;
    for (int redirects = 0;; ++redirects) {
        if (cancelled())
            return failure(kCancelled);
        if (deadline && Clock::now() >= *deadline)
            return failure(deadlineError());
        Transfer transfer = perform(hop, deadline);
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
