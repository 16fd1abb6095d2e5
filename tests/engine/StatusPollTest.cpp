/*
 * Checks the status-polling code from the text a user sees back to the engine's HTTP control
 * address. statusText turns a pair of upload counters into a status line, and popupText and
 * quotaPopupText wrap a bucket name into popup HTML. parseVfsStats reads a JSON reply into
 * counters or reports failure, and getVfsStats posts the stats request and returns the reply body.
 * StatusPass walks the mount records, asks each running engine and writes the counters back.
 * Requests go to a LoopbackHttpServer with scripted answers or to a fake engine process, and
 * StatusPassTest lets its answer callback change the records while a request waits.
 */
#include "EngineFixture.h"
#include "EngineLines.h"
#include "EngineProcess.h"
#include "LoopbackHttpServer.h"
#include "ReservedPort.h"
#include "ScriptedBoxes.h"
#include "StatusPoll.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using tessel::VfsStats;
using tessel::test::LoopbackHttpServer;

namespace {

TEST(StatusText, FollowsTheCounters)
{
    // p is the in-progress count and q the queued count. In these rows a positive queue always
    // wins, as {4, 2} shows; otherwise a positive p gives the last-file text; a negative count
    // reads as synchronized even beside a positive one, as {2, -1} and {-3, 0} show.
    const struct {
        qint32 p;
        qint32 q;
        const char* text;
    } cases[] = {
        {0, 0, "Bucket Synchronized"},
        {1, 0, "Synchronizing last file"},
        {3, 0, "Synchronizing last file"},
        {0, 2, "Synchronizing... (2 in queue)"},
        {4, 2, "Synchronizing... (2 in queue)"},
        {2, -1, "Bucket Synchronized"},
        {-3, 0, "Bucket Synchronized"},
        {0, 1, "Synchronizing... (1 in queue)"},
        {0, 2147483647, "Synchronizing... (2147483647 in queue)"},
    };
    // The p/q pair is streamed into the failure message so that a failing row can be told apart
    // from the others.
    for (const auto& c : cases)
        EXPECT_EQ(tessel::statusText(VfsStats{c.p, c.q}), QString::fromUtf8(c.text)) << c.p << "/" << c.q;
}

TEST(PopupText, PictureAndBoldItalicNameBeforeTheStatus)
{
    // The fixed prefix of a status popup: picture 0 aligned left, an indent of 35, then the
    // opening bold and italic tags.
    const QString head = QStringLiteral("<IMG src=\"idx:0\" align=\"left\"><IND x=\"35\"><b><i>");
    // Pins the literal's own length, so that an edit to the prefix shows here before the
    // comparison below fails.
    ASSERT_EQ(head.size(), 48);
    EXPECT_EQ(tessel::popupText(QStringLiteral("photos"), tessel::statusText(VfsStats{0, 3})),
              head + QStringLiteral("photos</i></b>: Synchronizing... (3 in queue)"));
}

// A bucket name comes from the configuration file, which the user may edit:
// whatever it holds, both popups show it as written.
TEST(PopupText, BucketNamesShowAsWritten)
{
    // One status line serves every name, so only the name varies between rounds.
    const QString status = tessel::statusText(VfsStats{0, 3});
    // Names holding tags, an ampersand, an unclosed tag and ready-made entities; any of them left
    // unescaped would be parsed as markup and drop out of the plain text.
    const QString names[] = {
        QStringLiteral("photos"),
        QStringLiteral("<b>bold</b>"),
        QStringLiteral("a & b"),
        QStringLiteral("<img src=\"x.png\">"),
        QStringLiteral("\"quoted\" <i"),
        QStringLiteral("&lt;already&gt;"),
    };
    for (const QString& name : names) {
        // The picture at the start is one object character.
        QTextDocument statusPopup;
        // Parsing the HTML and reading back plain text shows what the user sees rather than the
        // raw markup.
        statusPopup.setHtml(tessel::popupText(name, status));
        // The picture becomes U+FFFC in the plain text, so the expected text is that character,
        // the name, ": " and the status.
        EXPECT_EQ(statusPopup.toPlainText(), QChar(QChar::ObjectReplacementCharacter) + name + QStringLiteral(": ") + status)
            << name.toStdString();
        QTextDocument quota;
        quota.setHtml(tessel::quotaPopupText(name));
        // In the quota popup the name must end a line that starts with the quota warning.
        EXPECT_TRUE(quota.toPlainText().contains(QStringLiteral("QUOTA EXCEEDED ON BUCKET ") + name + u'\n'))
            << quota.toPlainText().toStdString();
        // It must also start a line after "BUCKET ", followed by " HAS BEEN".
        EXPECT_TRUE(quota.toPlainText().contains(QStringLiteral("\nBUCKET ") + name + QStringLiteral(" HAS BEEN")))
            << quota.toPlainText().toStdString();
    }
}

TEST(VfsStatsReply, CountersOrFailure)
{
    // Each reply is paired with the expected in-progress and queued counts, or with nullopt where
    // parsing must fail.
    const struct {
        const char* reply;
        std::optional<std::pair<qint32, qint32>> counters;
    } cases[] = {
        {R"({"diskCache":{"uploadsInProgress":1,"uploadsQueued":7},"other":[1,2]})", {{1, 7}}},
        {R"({"diskCache":{"uploadsQueued":4}})", {{0, 4}}},
        {R"({"diskCache":{}})", {{0, 0}}},
        {R"({"vfs":{"uploadsQueued":4}})", {{0, 0}}},
        {"{}", {{0, 0}}},
        {" { } ", {{0, 0}}},
        {R"({"diskCache":{"uploadsInProgress":2147483647,"uploadsQueued":-2147483648}})",
         {{2147483647, -2147483648}}},
        {R"({"diskCache":{"uploadsInProgress":"5","uploadsQueued":"-1"}})", {{5, -1}}},
        {"", std::nullopt},
        {"not json", std::nullopt},
        {R"({"diskCache":{"uploadsInProgress":1)", std::nullopt},
        {"[1,2]", std::nullopt},
        {R"({"diskCache":{"uploadsInProgress":1.5,"uploadsQueued":0}})", std::nullopt},
        {R"({"diskCache":{"uploadsInProgress":0,"uploadsQueued":"many"}})", std::nullopt},
        {R"({"diskCache":{"uploadsInProgress":true,"uploadsQueued":0}})", std::nullopt},
        {R"({"diskCache":{"uploadsInProgress":null,"uploadsQueued":0}})", std::nullopt},
        {R"({"diskCache":{"uploadsInProgress":2147483648,"uploadsQueued":0}})", std::nullopt},
        {R"({"diskCache":{"uploadsInProgress":0,"uploadsQueued":-2147483649}})", std::nullopt},
        {R"({"diskCache":{"uploadsInProgress":0,"uploadsQueued":"99999999999"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<VfsStats> stats = tessel::parseVfsStats(QString::fromUtf8(c.reply));
        // ASSERT rather than EXPECT, because the branch below dereferences c.counters; a mismatch
        // here ends the whole test at this row.
        ASSERT_EQ(stats.has_value(), c.counters.has_value()) << c.reply;
        // Taken from the rows: a missing diskCache object or a missing field reads as 0, numeric
        // strings are accepted, and fractions, booleans, nulls, other strings, values outside
        // qint32, non-object documents and broken JSON all fail.
        if (stats) {
            EXPECT_EQ(stats->uploadsInProgress, c.counters->first) << c.reply;
            EXPECT_EQ(stats->uploadsQueued, c.counters->second) << c.reply;
        }
    }
}

using FsNameTest = tessel::test::EngineFolder;

// The engine compares "fs" with its remote, so a name that needs escaping
// must still arrive whole.
TEST_F(FsNameTest, NamesWithQuotesAndBackslashesReachTheEngineWhole)
{
    // One port serves every engine started in the loop below.
    const tessel::test::ReservedPort reserved;
    const quint16 port = reserved.port();
    // A zero port ends the test at once.
    ASSERT_NE(port, 0);
    // The expected counts below, 4 in progress and 2 queued, are the ones in this "stats 4 2"
    // line.
    script({QStringLiteral("stats 4 2"), QStringLiteral("started")});
    // A quote, a backslash, and both escaped together; each needs JSON escaping in the "fs" field
    // of the request.
    for (const QString& id : {QStringLiteral("we\"ird"), QStringLiteral("back\\slash"),
                              QStringLiteral("\\\"both\\\"")}) {
        const QString fsName = QStringLiteral("photos:") + id;
        QStringList arguments = mountArguments(
            {QStringLiteral("--rc"), QStringLiteral("--rc-addr=localhost:%1").arg(port)});
        // The fs name replaces the second mount argument, so the engine is started under the same
        // name it is later asked about.
        arguments[1] = fsName;
        QProcess engine;
        // Merged channels, so output on either stdout or stderr counts as a sign of life.
        engine.setProcessChannelMode(QProcess::MergedChannels);
        engine.start(tessel::test::fakeEngine(), arguments);
        // Waits until the engine has written anything before asking it; readAll also discards that
        // output.
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine.readAll().size() > 0 || engine.canReadLine(); },
                                    tessel::test::kTimeoutMs));

        // A timeout of 5000 ms and no cancel flag.
        const QString reply =
            tessel::getVfsStats(QStringLiteral("http://localhost:%1").arg(port), fsName, 5000, nullptr);
        const std::optional<VfsStats> stats = tessel::parseVfsStats(reply);
        ASSERT_TRUE(stats.has_value()) << id.toStdString() << ": " << reply.toStdString();
        EXPECT_EQ(stats->uploadsInProgress, 4);
        EXPECT_EQ(stats->uploadsQueued, 2);
        // Also checks that the request body carries the name back unchanged through a JSON round
        // trip.
        EXPECT_EQ(QJsonDocument::fromJson(tessel::vfsStatsRequestBody(fsName)).object().value(u"fs").toString(),
                  fsName);

        // Every round reuses the same port, so each engine must have ended before the next one
        // starts.
        engine.terminate();
        ASSERT_TRUE(engine.waitForFinished(tessel::test::kTimeoutMs));
    }
}

// Each test gets its own server; ask posts the stats request for "photos:media01" to it.
class VfsStatsRequest : public ::testing::Test {
protected:
    LoopbackHttpServer server;

    // By default the timeout is 5000 ms and there is no cancel flag.
    QString ask(int timeoutMs = 5000, const std::atomic<bool>* cancel = nullptr)
    {
        return tessel::getVfsStats(server.url(), QStringLiteral("photos:media01"), timeoutMs, cancel);
    }
};

TEST_F(VfsStatsRequest, PostsJsonAndReturnsTheBodyOnlyOnStatus200)
{
    // Only status 200 yields a body, and 201 does not. The body is decoded by the charset in the
    // content type (the ISO-8859-1 row gives "été"), as UTF-8 for JSON, and an unknown charset
    // gives an empty result.
    const struct {
        int status;
        QByteArray contentType;
        QByteArray body;
        QString expected;
    } cases[] = {
        {200, "application/json", R"({"diskCache":{}})", QStringLiteral(R"({"diskCache":{}})")},
        {200, "text/plain; charset=iso-8859-1", "\xe9t\xe9", QStringLiteral("\u00e9t\u00e9")},
        {200, "application/json", "\xc3\xa9", QStringLiteral("\u00e9")},
        {200, "text/plain; charset=no-such-charset", "x", QString()},
        {201, "application/json", "{}", QString()},
        {404, "application/json", "{}", QString()},
        {500, "application/json", R"({"error":"unknown fs"})", QString()},
    };
    for (const auto& c : cases) {
        // Replaces the answer for the path, so each row is served its own status, body and type.
        server.setAnswer("/vfs/stats", {c.status, c.body, c.contentType});
        EXPECT_EQ(ask(), c.expected) << c.status << " " << c.contentType.constData();
    }
    // Every ask sends the same request, so checking the last one covers all the rows.
    const QList<LoopbackHttpServer::Request> requests = server.requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.last().method, QByteArray("POST"));
    EXPECT_EQ(requests.last().contentType, QByteArray("application/json"));
    // The body is compact JSON holding only the "fs" key.
    EXPECT_EQ(requests.last().body, QByteArray(R"({"fs":"photos:media01"})"));
}

TEST_F(VfsStatsRequest, NoAnswerEndsAfterTheTimeOutAndARefusedConnectionAtOnce)
{
    LoopbackHttpServer::Answer hang;
    hang.hang = true;
    // A hanging answer never replies, so only the 1000 ms timeout ends the request.
    server.setAnswer("/vfs/stats", hang);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(ask(1000), QString());
    // The lower bound of 900 ms leaves room for timer slack; the upper bound of 4000 ms leaves
    // room for a busy machine.
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_LT(clock.elapsed(), 4000);

    // Far sooner than the time-out, even on a busy machine.
    const tessel::test::ReservedPort closed;
    clock.restart();
    EXPECT_EQ(tessel::getVfsStats(QStringLiteral("http://localhost:%1").arg(closed.port()),
                                  QStringLiteral("photos:"), 30000, nullptr),
              QString());
    // The timeout is 30000 ms, so returning within 5000 ms shows that a refusal does not wait for
    // it.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(VfsStatsRequest, SlowAnswerWithinTheTimeOutArrives)
{
    // The fourth field delays the answer by 600 ms, well inside the 2000 ms timeout.
    server.setAnswer("/vfs/stats", {200, "{}", "application/json", 600});
    EXPECT_EQ(ask(2000), QStringLiteral("{}"));
}

TEST_F(VfsStatsRequest, CancelFlagEndsAWaitingRequestSoon)
{
    LoopbackHttpServer::Answer hang;
    hang.hang = true;
    server.setAnswer("/vfs/stats", hang);
    std::atomic<bool> cancel = false;
    // A second thread raises the flag after 200 ms while the request waits on the hanging answer.
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    QElapsedTimer clock;
    clock.start();
    // The timeout is 60000 ms, so only the flag can end the request within 2500 ms.
    EXPECT_EQ(ask(60000, &cancel), QString());
    EXPECT_LT(clock.elapsed(), 2500);
    // Joined after the checks; the thread has to be joined before it is destroyed.
    canceller.join();
}

TEST_F(VfsStatsRequest, ReplyUpToTheLimitArrivesALongerOneCountsAsNoAnswer)
{
    // Builds a body of exactly size bytes by padding with spaces; trailing whitespace is still
    // valid JSON. size must not be smaller than the base body.
    const auto padded = [](qint64 size) {
        QByteArray body = R"({"diskCache":{"uploadsQueued":3}})";
        return body + QByteArray(size - body.size(), ' ');
    };
    // A body of exactly kVfsStatsMaxReply bytes is still accepted and parsed.
    server.setAnswer("/vfs/stats", {200, padded(tessel::kVfsStatsMaxReply), "application/json"});
    const std::optional<VfsStats> stats = tessel::parseVfsStats(ask());
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->uploadsQueued, 3);

    // One byte over the limit, and 64 MiB, both give an empty result.
    for (const qint64 size : {tessel::kVfsStatsMaxReply + 1, qint64(64) * 1024 * 1024}) {
        server.setAnswer("/vfs/stats", {200, padded(size), "application/json"});
        EXPECT_EQ(ask(), QString()) << size;
    }
}

TEST_F(VfsStatsRequest, RedirectIsNotFollowed)
{
    // A 302 pointing to another path on the same server; following it would yield counters, and
    // the test expects none.
    LoopbackHttpServer::Answer redirect{302, {}, "text/plain"};
    redirect.extraHeaders = "Location: " + server.url(QStringLiteral("/elsewhere")).toUtf8() + "\r\n";
    server.setAnswer("/vfs/stats", redirect);
    server.setAnswer("/elsewhere", {200, R"({"diskCache":{"uploadsQueued":3}})", "application/json"});

    EXPECT_EQ(ask(), QString());
    // Only the first request ever reached the server.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().path, QByteArray("/vfs/stats"));
}

// Bytes that keep coming, each well within the time a stalled request is
// given, are still cut at the request's deadline.
TEST_F(VfsStatsRequest, DrippingReplyIsCutAtTheDeadline)
{
    // The body is 202 bytes: 200 spaces and then "{}". At a drip of 50 ms the test expects it not
    // to finish within 1000 ms.
    LoopbackHttpServer::Answer dripping{200, QByteArray(200, ' ') + "{}", "application/json"};
    dripping.dripMs = 50;
    server.setAnswer("/vfs/stats", dripping);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(ask(1000), QString());
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_LT(clock.elapsed(), 4000);

    // The same drip pace with a two-byte body finishes before the deadline.
    dripping.body = "{}";
    server.setAnswer("/vfs/stats", dripping);
    EXPECT_EQ(ask(1000), QStringLiteral("{}")) << "a short drip ends in time";
}

// A pass over records whose engines are real processes; the requests are
// answered by the test, which can change the records while a request waits.
class StatusPassTest : public ::testing::Test {
public:
    // The scripted boxes handed to each EngineProcess.
    tessel::test::ScriptedBoxes boxes;
    // Owns the engines; the records hold raw pointers to them.
    std::vector<std::unique_ptr<tessel::EngineProcess>> engines;
    tessel::MountRecords mounts;
    // Handed to StatusPass; the "cancelled" case raises it mid-request.
    std::atomic<bool> cancel = false;
    // One entry per request, "baseUrl fsName", in the order the pass asks.
    QStringList asked;

    // Also called by hand between the rounds of the record-change test. Stops every engine and
    // waits until none runs.
    void TearDown() override
    {
        for (auto& engine : engines)
            engine->Stop();
        EXPECT_TRUE(QTest::qWaitFor([this] {
            return std::none_of(engines.begin(), engines.end(), [](auto& e) { return e->IsRunning(); });
        }));
    }

    // Records for the names; those marked running get a process that runs.
    void list(const QStringList& names, const QList<bool>& running)
    {
        // A record counts as running only if it has a process and that process runs.
        const auto runs = [](const TMount& r) { return r.process && r.process->IsRunning(); };
        mounts.assign(
            names, runs, runs,
            [this] {
                // The factory keeps each new engine in engines and hands the record a raw pointer
                // to it.
                engines.push_back(std::make_unique<tessel::EngineProcess>(boxes));
                engines.back()->setStopGraceMs(1000);
                return engines.back().get();
            });
        for (qsizetype i = 0; i < names.size(); ++i) {
            // "old" marks records the pass has left untouched.
            mounts[i].statusMessage = QStringLiteral("old");
            if (running[i]) {
                // A long sleep keeps the process running through the whole pass.
                mounts[i].process->setCommandLine(QStringLiteral("sleep 30"));
                mounts[i].process->Execute();
            }
        }
    }

    void pass(const std::function<QString(const QString& fsName)>& answer)
    {
        // Runs the pass in the test thread. The lookup gives "d1" for docs and an empty string
        // otherwise, which yields "docs:d1" but "photos:".
        tessel::StatusPass(
            mounts, [](const QString& bucket) { return bucket == u"docs" ? QStringLiteral("d1") : QString(); },
            [&](const QString& baseUrl, const QString& fsName) {
                // Logs each request before the test's answer function replies.
                asked << baseUrl + u' ' + fsName;
                return answer(fsName);
            },
            cancel)
            .run();
    }

    static QString counters(int p, int q)
    {
        // Builds a reply in the diskCache shape that parseVfsStats reads.
        return QStringLiteral(R"({"diskCache":{"uploadsInProgress":%1,"uploadsQueued":%2}})").arg(p).arg(q);
    }
};

TEST_F(StatusPassTest, AsksRunningEnginesAndAFailedOneHoldsNoneBack)
{
    // "idle" gets a record but no running process, so the pass skips it.
    list({QStringLiteral("photos"), QStringLiteral("idle"), QStringLiteral("docs"), QStringLiteral("music")},
         {true, false, true, true});

    pass([](const QString& fsName) {
        if (fsName == u"photos:")
            return QString();
        if (fsName == u"docs:d1")
            return counters(0, 5);
        return counters(1, 0);
    });

    // The address port is 5572 plus the record's index: 5572 for index 0, 5574 for 2 and 5575 for
    // 3; index 1, which would be 5573, is not asked.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("http://localhost:5572 photos:"),
                                  QStringLiteral("http://localhost:5574 docs:d1"),
                                  QStringLiteral("http://localhost:5575 music:")}));
    // The empty reply for photos leaves "old" and no display text, yet docs and music after it are
    // still asked.
    EXPECT_EQ(mounts[0].statusMessage, QStringLiteral("old"));
    EXPECT_EQ(mounts[0].displayText, QString());
    EXPECT_EQ(mounts[1].statusMessage, QStringLiteral("old"));
    // docs with 0 in progress and 5 queued gets the queue text and a popup built from it.
    EXPECT_EQ(mounts[2].uploadsQueued, 5);
    EXPECT_EQ(mounts[2].statusMessage, QStringLiteral("Synchronizing... (5 in queue)"));
    EXPECT_EQ(mounts[2].displayText,
              tessel::popupText(QStringLiteral("docs"), QStringLiteral("Synchronizing... (5 in queue)")));
    // music with 1 in progress and 0 queued gets the last-file text.
    EXPECT_EQ(mounts[3].uploadsInProgress, 1);
    EXPECT_EQ(mounts[3].statusMessage, QStringLiteral("Synchronizing last file"));
}

// Each change happens while the photos request is under way; the counters that come back must then
// not land in any record other than music.
TEST_F(StatusPassTest, ResultThatArrivesAfterAChangeOfTheRecordIsDropped)
{
    const struct {
        const char* change;
        std::function<void(StatusPassTest&)> apply;
    } cases[] = {
        {"stop requested", [](StatusPassTest& t) { t.mounts[0].process->Stop(); }},
        {"stop line", [](StatusPassTest& t) {
             // The write is made while holding the records' lock.
             const auto lock = t.mounts.lock();
             t.mounts[0].active = false;
         }},
        // The bucket left the list; its index now holds another one.
        {"list changed", [](StatusPassTest& t) {
             const auto running = [](const TMount& r) { return r.process && r.process->IsRunning(); };
             // Replaces the list with a single record, "photos2", at index 0.
             t.mounts.assign(
                 {QStringLiteral("photos2")}, running, running,
                 [&t] {
                     t.engines.push_back(std::make_unique<tessel::EngineProcess>(t.boxes));
                     return t.engines.back().get();
                 });
         }},
        {"cancelled", [](StatusPassTest& t) { t.cancel = true; }},
        // Disconnected and connected again while the request was under way.
        {"restarted", [](StatusPassTest& t) {
             // The same engine object is stopped, seen to end and started again, so its record
             // looks as before yet a restart has happened.
             tessel::EngineProcess* engine = t.mounts[0].process;
             engine->Stop();
             ASSERT_TRUE(QTest::qWaitFor([engine] { return !engine->IsRunning(); }));
             engine->Execute();
         }},
    };
    for (const auto& c : cases) {
        // Stops the previous round's engines.
        TearDown();
        const auto none = [](const TMount&) { return false; };
        // The records are emptied before the engines are freed, so that no record points at a
        // deleted engine.
        mounts.assign({}, none, none, [] { return nullptr; });
        engines.clear();
        cancel = false;
        asked.clear();
        list({QStringLiteral("photos"), QStringLiteral("music")}, {true, true});
        // Set so that the "stop line" case has a flag to clear.
        mounts[0].active = true;

        pass([&](const QString& fsName) {
            // The change is applied only during the photos request; every reply carries 3 queued.
            if (fsName == u"photos:")
                c.apply(*this);
            return counters(0, 3);
        });

        // Every record other than music, "photos2" included, must still show no queue of 3.
        for (const TMount& record : mounts) {
            if (record.mountName == u"music")
                continue;
            EXPECT_EQ(record.uploadsQueued, 0) << c.change;
            EXPECT_NE(record.statusMessage, QStringLiteral("Synchronizing... (3 in queue)")) << c.change;
        }
        // After a stop, a cleared flag or a restart, the pass goes on to music; after a cancel or
        // a new list it asks nothing further.
        const bool musicAsked = QByteArray(c.change) == "stop requested" || QByteArray(c.change) == "stop line"
                                || QByteArray(c.change) == "restarted";
        EXPECT_EQ(asked.size(), musicAsked ? 2 : 1) << c.change;
        if (musicAsked) {
            EXPECT_EQ(mounts[1].uploadsQueued, 3) << c.change << ": the next record is asked all the same";
        }
    }
}

} // namespace
