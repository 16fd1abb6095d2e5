/*
 * Tests the account client's field encoding and request building, then each of its five calls
 * against a fake account service. The fake records the requests it receives and answers each
 * resource as a JSON object tells it: status, body, headers, delays, drips, pauses or dropped
 * connections. Each fixture test gets a fresh service, a client on it and a second client on a
 * port where nothing listens, and onlyRequest takes the requests made since the last check. The
 * limit tests run every call concurrently against several services with given limits. The redirect
 * test checks that fields only follow a redirect to the same scheme, host and port.
 */
#include "AccountClient.h"

#include "FakeAccountService.h"
#include "QtPrinters.h"
#include "ReservedPort.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <list>
#include <string>
#include <vector>

using tessel::account::AccountClient;
using tessel::account::Field;
using tessel::account::kAnonymous;
using tessel::account::Method;
using tessel::account::SignIn;
using tessel::test::FakeAccountService;
using tessel::test::ReservedPort;

namespace {

// A null array leaves the body out, while "" sends an empty body; the two cases are tested
// separately.
QJsonObject reply(int status, const QByteArray& body = QByteArray())
{
    QJsonObject answer{{QStringLiteral("status"), status}};
    if (!body.isNull())
        answer.insert(QStringLiteral("body"), QString::fromUtf8(body));
    return answer;
}

// kDropped has the service close the connection without answering. kCutShort sends a valid 201
// head and then stops part-way through the body, so an incomplete success must still fail.
const QJsonObject kDropped{{QStringLiteral("drop"), true}};
const QJsonObject kCutShort{{QStringLiteral("status"), 201},
                            {QStringLiteral("body"), QStringLiteral(R"({"id":{"token":"t","secret":"s"}})")},
                            {QStringLiteral("dropMidBody"), true}};

// A base on which nothing listens.
QString closedBase(const ReservedPort& port)
{
    // Same path shape as the service's bases, so only the missing listener differs.
    return QStringLiteral("http://127.0.0.1:%1/v1/").arg(port.port());
}

class AccountClientTest : public ::testing::Test {
protected:
    FakeAccountService service;
    // Declared after service, so the service's bases exist when the client is built; members
    // initialise in declaration order.
    AccountClient client{service.baseV1(), service.baseV2()};
    const ReservedPort closed;
    // closed is declared first for the same reason, so its port is known here.
    AccountClient unreachable{closedBase(closed), closedBase(closed)};

    // An ASSERT in SetUp stops the test when the fake service failed to start, and shows its
    // error.
    void SetUp() override { ASSERT_TRUE(service.started()) << service.startError().toStdString(); }

    // The one request since the last call, or a failure.
    FakeAccountService::Request onlyRequest()
    {
        const QList<FakeAccountService::Request> requests = service.requests();
        // Cleared so the next check sees only later requests. With no request, value(0) yields a
        // default Request and the count check fails.
        service.clearRequests();
        EXPECT_EQ(requests.size(), 1);
        return requests.value(0);
    }
};

TEST(AccountFields, AreEncodedInOrderWithEveryReservedByteEscaped)
{
    // Order is kept, an empty value gives "a=", and a space becomes %20, not +. Non-ASCII goes as
    // UTF-8 bytes (ä is C3 A4), and among the punctuation only ~ . _ - stay unescaped.
    const struct {
        QList<Field> fields;
        QByteArray encoded;
    } cases[] = {
        {{}, ""},
        {{{QStringLiteral("a"), QString()}}, "a="},
        {{{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}}, "b=2&a=1"},
        {{{QStringLiteral("user name"), QStringLiteral(" x + y & z = w ")}},
         "user%20name=%20x%20%2B%20y%20%26%20z%20%3D%20w%20"},
        {{{QStringLiteral("p"), QStringLiteral("p\u00e4ss\u20ac/?#%~._-")}}, "p=p%C3%A4ss%E2%82%AC%2F%3F%23%25~._-"},
        {{{QStringLiteral("q"), QStringLiteral("\"{}\r\n")}}, "q=%22%7B%7D%0D%0A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tessel::account::encodeFields(c.fields), c.encoded) << c.encoded.constData();
}

TEST(AccountFields, GoInTheQueryOfAGetAndInAFormBodyOfAPost)
{
    // A GET appends the encoded fields after '?' and sends no body; with no fields, no '?' is
    // added.
    const tessel::HttpRequest get = tessel::account::toHttpRequest(
        {QStringLiteral("https://a.example/v2/"), Method::Get, QStringLiteral("auth/login"),
         {{QStringLiteral("username"), QStringLiteral("u")}}});
    EXPECT_EQ(get.method, QByteArray("GET"));
    EXPECT_EQ(get.url, QStringLiteral("https://a.example/v2/auth/login?username=u"));
    EXPECT_TRUE(get.body.isEmpty());

    const tessel::HttpRequest bare = tessel::account::toHttpRequest(
        {QStringLiteral("https://b.example/v1/"), Method::Get, QStringLiteral("auth/myip"), {}});
    EXPECT_EQ(bare.url, QStringLiteral("https://b.example/v1/auth/myip"));

    // A POST puts the same encoding in the body and leaves the URL bare.
    const tessel::HttpRequest post = tessel::account::toHttpRequest(
        {QStringLiteral("https://b.example/v1/"), Method::Post, QStringLiteral("stat/data"),
         {{QStringLiteral("stat_data"), QStringLiteral("{}")}}});
    EXPECT_EQ(post.method, QByteArray("POST"));
    EXPECT_EQ(post.url, QStringLiteral("https://b.example/v1/stat/data"));
    EXPECT_EQ(post.body, QByteArray("stat_data=%7B%7D"));
}

TEST_F(AccountClientTest, SignInSendsItsFieldsAsTypedInTheQuery)
{
    service.answer(QStringLiteral("auth/login"),
                   reply(201, R"({"id":{"token":"t","secret":"s"}})"));
    // Username and password go as typed, spaces and reserved bytes included; the empty fingerprint
    // still appears as "fingerprint=".
    client.requestSignIn(QStringLiteral(" an+na&b=c "), QStringLiteral("p\u00e4ss word"), QString());

    const FakeAccountService::Request request = onlyRequest();
    EXPECT_EQ(request.line(), QStringLiteral("GET /v2/auth/login"));
    EXPECT_EQ(request.query,
              QByteArray("username=%20an%2Bna%26b%3Dc%20&password=p%C3%A4ss%20word&fingerprint="));
    EXPECT_TRUE(request.body.isEmpty());
    const QList<std::pair<QString, QString>> expected{
        {QStringLiteral("username"), QStringLiteral(" an+na&b=c ")},
        {QStringLiteral("password"), QStringLiteral("p\u00e4ss word")},
        {QStringLiteral("fingerprint"), QString()}};
    // Decoding the query back gives the typed values, so the encoding round-trips.
    EXPECT_EQ(request.fields(), expected);
}

TEST_F(AccountClientTest, SignInTakesTokenAndSecretOnlyFromA201WithBothTexts)
{
    // Only a 201 whose top-level object holds an "id" object with both token and secret gives a
    // sign-in. The first duplicate wins, blank texts are kept, and numbers and true become their
    // text. Null, objects, arrays, a missing member, other statuses, non-JSON and broken replies
    // all give nothing.
    const struct {
        const char* name;
        QJsonObject answer;
        std::optional<std::pair<const char*, const char*>> signIn;
    } cases[] = {
        {"201 with both", reply(201, R"({"id":{"token":"tok","secret":"sec"}})"),
         std::pair{"tok", "sec"}},
        {"other members around", reply(201, R"({"ok":1,"id":{"x":[],"secret":"s","token":"t"},"y":{}})"),
         std::pair{"t", "s"}},
        {"first of duplicates", reply(201, R"({"id":{"token":"t1","secret":"s1","token":"t2"},"id":{"token":"t3","secret":"s3"}})"),
         std::pair{"t1", "s1"}},
        {"blank texts kept", reply(201, R"({"id":{"token":" t ","secret":""}})"), std::pair{" t ", ""}},
        {"200 is no success", reply(200, R"({"id":{"token":"t","secret":"s"}})"), std::nullopt},
        {"401", reply(401, R"({"message":"no"})"), std::nullopt},
        {"500", reply(500, R"({"id":{"token":"t","secret":"s"}})"), std::nullopt},
        {"no secret", reply(201, R"({"id":{"token":"t"}})"), std::nullopt},
        {"no token", reply(201, R"({"id":{"secret":"s"}})"), std::nullopt},
        {"id as text", reply(201, R"({"id":"token"})"), std::nullopt},
        {"id in another case", reply(201, R"({"ID":{"token":"t","secret":"s"}})"), std::nullopt},
        {"number and literal as their text", reply(201, R"({"id":{"token":123,"secret":true}})"),
         std::pair{"123", "true"}},
        {"secret as null", reply(201, R"({"id":{"token":"t","secret":null}})"), std::nullopt},
        {"token as object", reply(201, R"({"id":{"token":{"v":"t"},"secret":"s"}})"), std::nullopt},
        {"secret as array", reply(201, R"({"id":{"token":"t","secret":["s"]}})"), std::nullopt},
        {"array", reply(201, R"([{"id":{"token":"t","secret":"s"}}])"), std::nullopt},
        {"html", reply(201, "<html>Welcome</html>"), std::nullopt},
        {"empty body", reply(201, ""), std::nullopt},
        {"dropped", kDropped, std::nullopt},
        {"cut short", kCutShort, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case replaces the answer for the resource; the requests are left to pile up because
        // none are inspected here.
        service.answer(QStringLiteral("auth/login"), c.answer);
        const std::optional<SignIn> signIn =
            client.requestSignIn(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("f"));
        ASSERT_EQ(signIn.has_value(), c.signIn.has_value()) << c.name;
        if (signIn) {
            EXPECT_EQ(signIn->token, QString::fromUtf8(c.signIn->first)) << c.name;
            EXPECT_EQ(signIn->secret, QString::fromUtf8(c.signIn->second)) << c.name;
        }
    }
    // A connection to a port where nothing listens also gives no sign-in.
    EXPECT_FALSE(unreachable.requestSignIn(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("f")));
}

TEST_F(AccountClientTest, SessionCheckSucceedsOnExactly200)
{
    // Only 200 counts, and the body is not looked at, so non-JSON and empty bodies pass while 201
    // and 204 fail.
    const struct {
        QJsonObject answer;
        bool accepted;
    } cases[] = {
        {reply(200, R"({"message":"ok"})"), true},
        {reply(200, "not json at all"), true},
        {reply(200), true},
        {reply(201, R"({"message":"ok"})"), false},
        {reply(204), false},
        {reply(401, R"({"message":"expired"})"), false},
        {reply(503), false},
        {kDropped, false},
    };
    for (const auto& c : cases) {
        service.answer(QStringLiteral("auth/checkauth"), c.answer);
        EXPECT_EQ(client.requestSessionCheck(QStringLiteral("t k"), QStringLiteral("s&k"), QStringLiteral("m")),
                  c.accepted)
            << QJsonDocument(c.answer).toJson().constData();
        const FakeAccountService::Request request = onlyRequest();
        EXPECT_EQ(request.line(), QStringLiteral("GET /v2/auth/checkauth"));
        // Token, secret and fingerprint go in that order, with the space and '&' escaped.
        EXPECT_EQ(request.query, QByteArray("token=t%20k&secret=s%26k&fingerprint=m"));
    }
    EXPECT_FALSE(unreachable.requestSessionCheck(QStringLiteral("t"), QStringLiteral("s"), QStringLiteral("m")));
}

TEST_F(AccountClientTest, PublicAddressIsTheIPv4TextOfA200ElseAnonymous)
{
    // The IPv4 member of a 200 is taken as text, numbers and booleans too, and an empty string
    // stays empty. A differently cased, null or array member, a non-object body, another status or
    // a dropped connection gives kAnonymous.
    const struct {
        QJsonObject answer;
        QString address;
    } cases[] = {
        {reply(200, R"({"IPv4":"203.0.113.9"})"), QStringLiteral("203.0.113.9")},
        {reply(200, R"({"IPv4":""})"), QString()},
        {reply(200, R"({"IPv4":"first","IPv4":"second"})"), QStringLiteral("first")},
        {reply(200, R"({"IPv6":"::1","IPv4":"198.51.100.1"})"), QStringLiteral("198.51.100.1")},
        {reply(200, R"({"ipv4":"203.0.113.9"})"), kAnonymous},
        {reply(200, R"({"IPv4":3405803785})"), QStringLiteral("3405803785")},
        {reply(200, R"({"IPv4":false})"), QStringLiteral("false")},
        {reply(200, R"({"IPv4":null})"), kAnonymous},
        {reply(200, R"({"IPv4":["203.0.113.9"]})"), kAnonymous},
        {reply(200, R"(["203.0.113.9"])"), kAnonymous},
        {reply(200, "203.0.113.9"), kAnonymous},
        {reply(200, ""), kAnonymous},
        {reply(201, R"({"IPv4":"203.0.113.9"})"), kAnonymous},
        {reply(404, R"({"IPv4":"203.0.113.9"})"), kAnonymous},
        {kDropped, kAnonymous},
    };
    for (const auto& c : cases) {
        service.answer(QStringLiteral("auth/myip"), c.answer);
        EXPECT_EQ(client.requestPublicAddress(), c.address) << QJsonDocument(c.answer).toJson().constData();
        const FakeAccountService::Request request = onlyRequest();
        EXPECT_EQ(request.line(), QStringLiteral("GET /v1/auth/myip"));
        EXPECT_TRUE(request.query.isEmpty());
    }
    EXPECT_EQ(unreachable.requestPublicAddress(), kAnonymous);
}

TEST_F(AccountClientTest, StatisticsArePostedAsAFormAndSucceedOnExactly201)
{
    // One record is reused, so the posted form can be compared against it.
    const QString record = tessel::account::statisticsRecord(
        QStringLiteral("id-1"), QStringLiteral("PC"), QStringLiteral("203.0.113.9"));
    // Only 201 counts as sent, whatever its body; 200 does not.
    const struct {
        QJsonObject answer;
        bool sent;
    } cases[] = {
        {reply(201), true},
        {reply(201, "<html>created</html>"), true},
        {reply(200), false},
        {reply(400, R"({"message":"bad key"})"), false},
        {kDropped, false},
    };
    for (const auto& c : cases) {
        service.answer(QStringLiteral("stat/data"), c.answer);
        EXPECT_EQ(client.requestStatistics(record, QStringLiteral("0123abcd")), c.sent)
            << QJsonDocument(c.answer).toJson().constData();
        const FakeAccountService::Request request = onlyRequest();
        EXPECT_EQ(request.line(), QStringLiteral("POST /v1/stat/data"));
        EXPECT_TRUE(request.query.isEmpty());
        EXPECT_EQ(request.contentType, QStringLiteral("application/x-www-form-urlencoded"));
        // stat_data carries the record's JSON as one field value, followed by stat_key.
        const QList<std::pair<QString, QString>> expected{{QStringLiteral("stat_data"), record},
                                                          {QStringLiteral("stat_key"), QStringLiteral("0123abcd")}};
        EXPECT_EQ(request.fields(), expected);
    }
    EXPECT_FALSE(unreachable.requestStatistics(record, QStringLiteral("k")));
}

TEST(StatisticsRecord, IsOneLineOfJsonWithItsValuesEscaped)
{
    // The space after each colon and comma is part of the expected text.
    EXPECT_EQ(tessel::account::statisticsRecord(QStringLiteral("ID"), QStringLiteral("PC"), QStringLiteral("A")),
              QStringLiteral(R"({"tesselMachineId": "ID", "computerName": "PC", "externalIP": "A"})"));
    EXPECT_EQ(tessel::account::statisticsRecord(QString(), QString(), kAnonymous),
              QStringLiteral(R"({"tesselMachineId": "", "computerName": "", "externalIP": "Anonymous"})"));

    // The literal is split after \x01 so that 'f' is not read as another hex digit of that escape.
    const QString awkward = QStringLiteral("a\"b\\c\nd\te\x01" "f\u00e9");
    const QString record = tessel::account::statisticsRecord(awkward, QStringLiteral("PC"), QStringLiteral("A"));
    EXPECT_FALSE(record.contains(u'\n'));
    EXPECT_EQ(record, QStringLiteral(R"({"tesselMachineId": "a\"b\\c\nd\te\u0001f)") + QStringLiteral("\u00e9")
                          + QStringLiteral(R"(", "computerName": "PC", "externalIP": "A"})"));
    QJsonParseError error;
    const QJsonObject parsed = QJsonDocument::fromJson(record.toUtf8(), &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    // Parsing the record back returns the original text, so the escaping loses nothing.
    EXPECT_EQ(parsed.value(QLatin1String("tesselMachineId")).toString(), awkward);
}

TEST_F(AccountClientTest, RegistrationSendsFiveFieldsAndReportsTheServicesMessage)
{
    const QString failed = AccountClient::kRegistrationFailed;
    // An empty result means success, which any 201 gives whatever its body. Otherwise the
    // top-level "message" is reported when it is non-empty text or a number, the first duplicate
    // winning. Anything else gives kRegistrationFailed, also under a 200.
    const struct {
        QJsonObject answer;
        QString result;
    } cases[] = {
        {reply(201), QString()},
        {reply(201, R"({"message":"Account created"})"), QString()},
        {reply(400, R"({"message":"Email already registered"})"), QStringLiteral("Email already registered")},
        {reply(200, R"({"message":"Use the web site"})"), QStringLiteral("Use the web site")},
        {reply(500, R"({"message":"Try later","message":"other"})"), QStringLiteral("Try later")},
        // An error with an empty message is still an error.
        {reply(400, R"({"message":""})"), failed},
        {reply(400, R"({"message":17})"), QStringLiteral("17")},
        {reply(400, R"({"message":null})"), failed},
        {reply(400, R"({"message":{"text":"x"}})"), failed},
        {reply(400, R"({"Message":"x"})"), failed},
        {reply(400, "<html>Bad request</html>"), failed},
        {reply(400), failed},
        {kDropped, failed},
    };
    for (const auto& c : cases) {
        service.answer(QStringLiteral("register/account"), c.answer);
        // The one-space password and the email's spaces and '+' are sent as given.
        EXPECT_EQ(client.requestRegistration(QStringLiteral(" new+me@example.com "), QStringLiteral(" "),
                                             QStringLiteral("mid")),
                  c.result)
            << QJsonDocument(c.answer).toJson().constData();
        const FakeAccountService::Request request = onlyRequest();
        EXPECT_EQ(request.line(), QStringLiteral("POST /v2/register/account"));
        EXPECT_EQ(request.contentType, QStringLiteral("application/x-www-form-urlencoded"));
        // first_name and last_name are always sent as x, and the five fields go form-encoded in
        // this order.
        EXPECT_EQ(request.body, QByteArray("email=%20new%2Bme%40example.com%20&first_name=x&last_name=x"
                                           "&password=%20&fingerprint=mid"));
    }
    // The failure text must not be empty, or it could not be told from success.
    EXPECT_FALSE(failed.isEmpty());
    EXPECT_EQ(unreachable.requestRegistration(QStringLiteral("a@b.co"), QStringLiteral("p"), QString()), failed);
}

TEST_F(AccountClientTest, HugeRepliesFailFastInsteadOfBeingRead)
{
    // The file holds valid JSON followed by 10 MiB of spaces. Each call must still fail, and all
    // three together must end within 10 seconds.
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.json"));
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray padding(10 * 1024 * 1024, ' ');
    file.write(R"({"IPv4":"203.0.113.9","message":"m","id":{"token":"t","secret":"s"}})" + padding);
    file.close();
    // bodyFile has the service send the file as the body. Each status is one its call would
    // otherwise accept or report a message from.
    const QJsonObject huge{{QStringLiteral("status"), 201}, {QStringLiteral("bodyFile"), big}};
    QJsonObject huge200 = huge;
    huge200.insert(QStringLiteral("status"), 200);
    QJsonObject huge400 = huge;
    huge400.insert(QStringLiteral("status"), 400);
    service.answer(QStringLiteral("auth/login"), huge);
    service.answer(QStringLiteral("auth/myip"), huge200);
    service.answer(QStringLiteral("register/account"), huge400);

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.requestSignIn(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("f")));
    EXPECT_EQ(client.requestPublicAddress(), kAnonymous);
    EXPECT_EQ(client.requestRegistration(QStringLiteral("a@b.co"), QStringLiteral("p"), QString()),
              AccountClient::kRegistrationFailed);
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST_F(AccountClientTest, TheFakeServiceEndsWithTheProcessThatStartedIt)
{
    // Closing the service's input is expected to end it, with exit code 0 within 5 seconds.
    service.process().closeWriteChannel();
    EXPECT_TRUE(service.process().waitForFinished(5000));
    EXPECT_EQ(service.process().exitCode(), 0);
}

TEST_F(AccountClientTest, ASlowServiceIsWaitedFor)
{
    // A 1.5 second delay within the client's default limits still gives the address.
    QJsonObject slow = reply(200, R"({"IPv4":"203.0.113.9"})");
    slow.insert(QStringLiteral("delayMs"), 1500);
    service.answer(QStringLiteral("auth/myip"), slow);
    EXPECT_EQ(client.requestPublicAddress(), QStringLiteral("203.0.113.9"));
}

// Each of the five calls, as a failure or a success of its own.
struct Call {
    const char* name;
    std::function<bool(const AccountClient&)> succeeds;
};

// Each entry turns a call's result into success: a sign-in value, true, an address other than
// kAnonymous, or an empty registration result.
const Call kCalls[] = {
    {"sign-in",
     [](const AccountClient& c) {
         return c.requestSignIn(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("f")).has_value();
     }},
    {"session check",
     [](const AccountClient& c) {
         return c.requestSessionCheck(QStringLiteral("t"), QStringLiteral("s"), QStringLiteral("f"));
     }},
    {"public address", [](const AccountClient& c) { return c.requestPublicAddress() != kAnonymous; }},
    {"statistics", [](const AccountClient& c) { return c.requestStatistics(QStringLiteral("{}"), QStringLiteral("k")); }},
    {"registration",
     [](const AccountClient& c) {
         return c.requestRegistration(QStringLiteral("a@b.co"), QStringLiteral("p"), QStringLiteral("f")).isEmpty();
     }},
};

// An answer that each call takes for success, for every resource.
void answerEveryCall(FakeAccountService& service, QJsonObject answer)
{
    // One body serves every resource: sign-in reads the token and secret, the address call reads
    // IPv4, and the other three do not look at the body.
    const QString body = QStringLiteral(R"({"id":{"token":"t","secret":"s"},"IPv4":"203.0.113.9"})");
    answer.insert(QStringLiteral("body"), body);
    // These three succeed only on 201 and the two below only on 200. The peer's own keys, such as
    // delays or drips, stay in the answer.
    for (const char* resource : {"auth/login", "stat/data", "register/account"}) {
        answer.insert(QStringLiteral("status"), 201);
        service.answer(QString::fromLatin1(resource), answer);
    }
    for (const char* resource : {"auth/checkauth", "auth/myip"}) {
        answer.insert(QStringLiteral("status"), 200);
        service.answer(QString::fromLatin1(resource), answer);
    }
}

// A service that answers every call as the peer does.
struct Peer {
    const char* name;
    QJsonObject answer;
    bool succeeds;
    // Each call ends within this time; 0: within the overall limit.
    int endsWithinMs = 0;
};

// Makes every call against every peer, all at once, each on a service of its
// own, and checks that each call succeeds as its peer should, in time.
void callEveryPeer(const std::vector<Peer>& peers, const tessel::account::AccountLimits& limits)
{
    // withinMs is the peer's own bound, or else the overall limit; result carries the success and
    // the elapsed milliseconds.
    struct Outcome {
        std::string name;
        bool expected;
        int withinMs;
        std::future<std::pair<bool, qint64>> result;
    };
    // A std::list never moves its elements when more are added, so the service reference and its
    // bases stay valid.
    std::list<FakeAccountService> services;
    std::vector<Outcome> outcomes;
    for (const Peer& peer : peers) {
        FakeAccountService& service = services.emplace_back();
        ASSERT_TRUE(service.started()) << service.startError().toStdString();
        answerEveryCall(service, peer.answer);
        for (const Call& call : kCalls) {
            // The client is copied into the task, so each thread uses its own.
            const AccountClient client(service.baseV1(), service.baseV2(), limits);
            outcomes.push_back({std::string(peer.name) + ", " + call.name, peer.succeeds,
                                peer.endsWithinMs > 0 ? peer.endsWithinMs : limits.overallMs,
                                std::async(std::launch::async, [client, call] {
                                    QElapsedTimer clock;
                                    clock.start();
                                    const bool succeeded = call.succeeds(client);
                                    return std::pair{succeeded, clock.elapsed()};
                                })});
        }
    }
    for (Outcome& outcome : outcomes) {
        SCOPED_TRACE(outcome.name);
        // The wait allows the overall limit plus 30 seconds, so a call that never ends fails the
        // test instead of hanging it.
        ASSERT_EQ(outcome.result.wait_for(std::chrono::milliseconds(limits.overallMs + 30000)),
                  std::future_status::ready);
        const auto [succeeded, elapsedMs] = outcome.result.get();
        EXPECT_EQ(succeeded, outcome.expected);
        // Room for a busy machine beyond the limit.
        EXPECT_LT(elapsedMs, outcome.withinMs + 2500);
    }
}

// However a service drags its reply out, every call has ended by its overall
// limit; a reply that is slow but whole within the limits is still taken.
TEST(AccountCallLimits, EveryCallEndsByItsDeadlineWhateverTheServiceDoes)
{
    // The silent peer waits 600 s, far past every limit. The dripping peers keep sending every 200
    // ms, so only the overall limit can end them. The last peer starts after 300 ms and sends
    // every 5 ms, well inside the limits.
    callEveryPeer({{"silent", {{QStringLiteral("delayMs"), 600000}}, false},
                   {"dripping head", {{QStringLiteral("dripMs"), 200}, {QStringLiteral("dripHead"), true}}, false},
                   {"dripping body", {{QStringLiteral("dripMs"), 200}}, false},
                   {"slow but in time", {{QStringLiteral("delayMs"), 300}, {QStringLiteral("dripMs"), 5}}, true}},
                  {1000, 1000, 2500});
}

// The read limit restarts with every byte that arrives, those of the reply's
// head included, also in the middle of a line: a reply that drips well under
// it is taken (each of its head lines takes longer than the limit), and a
// pause longer than the limit ends the call, in the head as in the body.
TEST(AccountCallLimits, TheReadLimitRestartsWithEveryByteOfTheReply)
{
    const QJsonObject dripping{{QStringLiteral("dripMs"), 50}, {QStringLiteral("dripHead"), true}};
    // A 10 s pause is longer than the read limit but shorter than the overall one. Those calls may
    // only take readMs, so only the read limit can have ended them.
    const auto pausing = [](const char* where) {
        return QJsonObject{{QStringLiteral("pauseMs"), 10000}, {QStringLiteral("pauseIn"), QLatin1String(where)}};
    };
    const tessel::account::AccountLimits limits{1000, 1000, 20000};
    callEveryPeer({{"head and body dripping", dripping, true},
                   {"pause in the head", pausing("head"), false, limits.readMs},
                   {"pause in the body", pausing("body"), false, limits.readMs}},
                  limits);
}

// A redirect takes a call's fields only to the same scheme, host and port:
// never the password or the session to another place.
TEST_F(AccountClientTest, RedirectsStayWithTheService)
{
    FakeAccountService elsewhere;
    ASSERT_TRUE(elsewhere.started()) << elsewhere.startError().toStdString();
    const auto redirect = [](int status, const QString& location) {
        return QJsonObject{{QStringLiteral("status"), status},
                           {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), location}}}};
    };
    // Same port as the service under another host name, so the check must compare the host and not
    // only the port.
    const QString otherName = QStringLiteral("http://localhost:%1/v2/moved").arg(service.port());
    // Following the redirect reaches "moved", which grants both sign-in and registration; a
    // refused redirect leaves both calls failed.
    const struct {
        const char* name;
        QString location;
        bool followed;
    } cases[] = {
        {"same service", service.root() + QStringLiteral("v2/moved"), true},
        {"relative", QStringLiteral("/v2/moved"), true},
        {"other port", elsewhere.root() + QStringLiteral("v2/moved"), false},
        {"other host name", otherName, false},
    };
    service.answer(QStringLiteral("moved"), reply(201, R"({"id":{"token":"t","secret":"s"}})"));
    // elsewhere would grant success too, so following a redirect there would show in the results
    // and in its requests.
    elsewhere.answer(QStringLiteral("moved"), reply(201, R"({"id":{"token":"t","secret":"s"}})"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* resource : {"auth/login", "register/account"}) {
            // A 307 keeps the method and body, so the registration arrives again as a POST with
            // its form.
            service.answer(QString::fromLatin1(resource), redirect(307, c.location));
        }
        // Cleared per case, so arrived holds only this case's requests.
        service.clearRequests();
        elsewhere.clearRequests();

        EXPECT_EQ(client.requestSignIn(QStringLiteral("u"), QStringLiteral("secret-password"), QString()).has_value(),
                  c.followed);
        EXPECT_EQ(client.requestRegistration(QStringLiteral("a@b.co"), QStringLiteral("secret-password"), QString()),
                  c.followed ? QString() : AccountClient::kRegistrationFailed);

        QStringList arrived;
        // The expected lists hold only lines the service got, so any request that reached
        // elsewhere fails the comparison.
        for (const FakeAccountService::Request& request : service.requests() + elsewhere.requests())
            arrived << request.line();
        const QStringList expected =
            c.followed ? QStringList{QStringLiteral("GET /v2/auth/login"), QStringLiteral("GET /v2/moved"),
                                     QStringLiteral("POST /v2/register/account"), QStringLiteral("POST /v2/moved")}
                       : QStringList{QStringLiteral("GET /v2/auth/login"), QStringLiteral("POST /v2/register/account")};
        EXPECT_EQ(arrived, expected);
    }
}

} // namespace
