#include "StatusPoll.h"

#include "EngineProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <limits>

namespace tessel {

namespace {

// A counter of the reply: a whole number in the 32-bit range, as a JSON
// number or as decimal text; 0 when the member is missing.
std::optional<qint32> counter(const QJsonObject& diskCache, const QString& name)
{
    const QJsonValue value = diskCache.value(name);
    if (value.isUndefined())
        return 0;
    if (value.isString()) {
        bool ok = false;
        const qint32 number = value.toString().toInt(&ok);
        return ok ? std::optional<qint32>(number) : std::nullopt;
    }
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < std::numeric_limits<qint32>::min()
        || number > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(number);
}

} // namespace

QString statusText(const VfsStats& stats)
{
    if (stats.uploadsInProgress >= 1 && stats.uploadsQueued == 0)
        return QStringLiteral("Synchronizing last file");
    if (stats.uploadsQueued <= 0)
        return QStringLiteral("Bucket Synchronized");
    return QStringLiteral("Synchronizing... (%1 in queue)").arg(stats.uploadsQueued);
}

QString popupText(const QString& mountName, const QString& status)
{
    return QStringLiteral("<IMG src=\"idx:0\" align=\"left\"><IND x=\"35\"><b><i>")
           + mountName.toHtmlEscaped() + QStringLiteral("</i></b>: ") + status.toHtmlEscaped();
}

QByteArray vfsStatsRequestBody(const QString& fsName)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("fs"), fsName}}).toJson(QJsonDocument::Compact);
}

std::optional<VfsStats> parseVfsStats(const QString& reply)
{
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject diskCache = document.object().value(QStringLiteral("diskCache")).toObject();
    const std::optional<qint32> inProgress = counter(diskCache, QStringLiteral("uploadsInProgress"));
    const std::optional<qint32> queued = counter(diskCache, QStringLiteral("uploadsQueued"));
    if (!inProgress || !queued)
        return std::nullopt;
    return VfsStats{*inProgress, *queued};
}

QString getVfsStats(const QString& baseUrl, const QString& fsName, int timeoutMs,
                    const std::atomic<bool>* cancel)
{
    HttpClient client(timeoutMs, timeoutMs);
    client.setCancelFlag(cancel);
    client.setDeadline(timeoutMs);
    client.setMaxBodySize(kVfsStatsMaxReply);
    client.setRedirects(Redirects::None);
    HttpRequest request;
    request.method = "POST";
    request.url = baseUrl + QStringLiteral("/vfs/stats");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = vfsStatsRequestBody(fsName);
    const HttpResponse response = client.send(request);
    if (response.failed() || response.status != 200)
        return {};
    return response.text().value_or(QString());
}

StatusPass::StatusPass(MountRecords& mounts, BucketIdReader bucketId, StatsRequest request,
                       const std::atomic<bool>& cancel)
    : m_mounts(mounts), m_bucketId(std::move(bucketId)), m_request(std::move(request)), m_cancel(cancel)
{
}

void StatusPass::run()
{
    qsizetype n = 0;
    {
        const auto lock = m_mounts.lock();
        n = m_mounts.size();
    }
    for (qsizetype i = 0; i < n && !m_cancel; ++i) {
        try {
            const std::optional<Target> record = target(i);
            if (!record)
                continue;
            const QString baseUrl = QStringLiteral("http://localhost:%1").arg(record->rcPort);
            const QString fsName = record->mountName + u':' + m_bucketId(record->mountName);
            const std::optional<VfsStats> stats = parseVfsStats(m_request(baseUrl, fsName));
            if (stats && !m_cancel)
                store(i, *record, *stats);
        } catch (...) {
            // A record that cannot be asked keeps its texts; the others are asked all the same.
        }
    }
}

std::optional<StatusPass::Target> StatusPass::target(qsizetype index) const
{
    const auto lock = m_mounts.lock();
    if (index >= m_mounts.size())
        return std::nullopt;
    const TMount& record = m_mounts[index];
    if (!record.process || !record.process->IsRunning() || record.process->StopRequested())
        return std::nullopt;
    return Target{record.process, record.process->runCount(), record.mountName, record.rcPort,
                  record.active};
}

void StatusPass::store(qsizetype index, const Target& target, const VfsStats& stats)
{
    const QString status = statusText(stats);
    const QString display = popupText(target.mountName, status);
    const auto lock = m_mounts.lock();
    if (index >= m_mounts.size())
        return;
    TMount& record = m_mounts[index];
    if (record.process != target.process || record.process->runCount() != target.run
        || record.mountName != target.mountName
        || record.rcPort != target.rcPort || record.active != target.active
        || !record.process->IsRunning() || record.process->StopRequested())
        return;
    record.uploadsInProgress = stats.uploadsInProgress;
    record.uploadsQueued = stats.uploadsQueued;
    record.statusMessage = status;
    record.displayText = display;
}

} // namespace tessel
