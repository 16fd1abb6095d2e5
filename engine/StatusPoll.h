#pragma once

#include "HttpClient.h"
#include "MountRecords.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

namespace tessel {

// An engine's upload counters, as its remote-control interface reports them.
struct VfsStats {
    qint32 uploadsInProgress = 0;
    qint32 uploadsQueued = 0;
};

// How long one request to an engine may take in all.
constexpr int kVfsStatsTimeoutMs = HttpClient::kDefaultTimeoutMs;
// The longest reply an engine's counters are read from; a longer one counts
// as no answer.
constexpr qint64 kVfsStatsMaxReply = 1024 * 1024;

// The status text of a bucket whose engine reports these counters.
QString statusText(const VfsStats& stats);
// The popup text: the picture, the bucket name in bold italics, the status;
// both texts show as written, whatever characters they hold.
QString popupText(const QString& mountName, const QString& status);

// The request body that asks an engine for the counters of one remote.
QByteArray vfsStatsRequestBody(const QString& fsName);
// The counters of an engine's reply: 0 where the reply has no "diskCache" or
// no counter in it. Nothing when the reply is no JSON object or a counter is
// not a whole number in the 32-bit range.
std::optional<VfsStats> parseVfsStats(const QString& reply);
// Asks the engine at baseUrl for the counters of the remote fsName: the reply
// body on status 200, "" on any other status (a redirect is not followed), on
// a reply longer than kVfsStatsMaxReply and on any error. The request ends
// after timeoutMs however its bytes move; a set cancel flag ends it soon.
// Never throws.
QString getVfsStats(const QString& baseUrl, const QString& fsName, int timeoutMs,
                    const std::atomic<bool>* cancel);

// One status pass over the records: asks the engine of every record whose
// engine runs, one after the other, and stores its counters and texts in the
// record. An engine that does not answer, or answers something unreadable,
// leaves its record as it was and the pass goes on with the next. A result is
// stored only when the record still belongs to the same bucket and engine,
// that engine still runs and no stop or start line came in between. The
// records' lock is held only to copy and to store, never during a request.
// Once the cancel flag is set the pass stores nothing more and returns.
class StatusPass {
public:
    using BucketIdReader = std::function<QString(const QString& bucketName)>;
    using StatsRequest = std::function<QString(const QString& baseUrl, const QString& fsName)>;

    StatusPass(MountRecords& mounts, BucketIdReader bucketId, StatsRequest request,
               const std::atomic<bool>& cancel);
    void run();

private:
    // What the pass needs of a record, copied under the lock.
    struct Target {
        EngineProcess* process = nullptr;
        quint64 run = 0;
        QString mountName;
        qint32 rcPort = 0;
        bool active = false;
    };

    std::optional<Target> target(qsizetype index) const;
    void store(qsizetype index, const Target& target, const VfsStats& stats);

    MountRecords& m_mounts;
    BucketIdReader m_bucketId;
    StatsRequest m_request;
    const std::atomic<bool>& m_cancel;
};

} // namespace tessel
