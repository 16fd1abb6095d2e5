// A stand-in for the account service and the engine download host, for the
// tests and for trying the program by hand. HTTP on 127.0.0.1, one request per
// connection.
//
//   fake_account [--port <n>] [--script <file>] [--record <file>] [--engine <file>]
//                [--stop-with-stdin]
//
// --port 0 (the default) takes a free port. Once listening, the first line on
// standard output is "listening on http://127.0.0.1:<port>/". Point the program
// at it with TESSEL_API_V1=http://127.0.0.1:<port>/v1/,
// TESSEL_API_V2=http://127.0.0.1:<port>/v2/ and
// TESSEL_DOWNLOAD_HOST=http://127.0.0.1:<port>.
//
// --record appends one JSON object per request, in arrival order, to the file
// as soon as the request has arrived (before any scripted delay):
//   {"method":"GET","path":"/v2/auth/login","query":"username=...","contentType":"","body":""}
// "query" and "body" are the bytes as sent, still percent-encoded.
//
// --engine is the file served as GET .../download/brindle/rc.exe.
//
// --stop-with-stdin ends the service when its standard input ends, as it does
// when the process that started it with a pipe is gone.
//
// --script is a JSON file, read again whenever it changes:
//   {
//     "account": {"username": "demo", "password": "demo-password",
//                 "email": "demo@brindle.example", "token": "demo-token",
//                 "secret": "demo-secret"},
//     "answers": {
//       "auth/myip": {"status": 200, "json": {"IPv4": "203.0.113.9"}},
//       "auth/login": [{"status": 500}, {"drop": true}, {"status": 201, "body": "{...}"}],
//       "stat/data": {"status": 201, "delayMs": 2000}
//     }
//   }
// An answer key is a whole path ("/v1/auth/myip") or the end of one after a
// "/" ("auth/myip"). An answer has "status" (200), one of "body" (text),
// "json" (any JSON, sent compact) or "bodyFile" (a file's bytes), "contentType"
// ("application/json"; "" sends none), "headers" (an object of more header
// lines, as {"Location": "http://..."}), "delayMs", "drop" (close without a
// reply), "dropMidBody" (announce the whole body, send half, close), "dripMs"
// (send the body one byte every so many ms), "dripHead" (with "dripMs",
// send the head that way too), "pauseMs" (fall silent that long half-way
// through the body, or with "pauseIn": "head" through the head, then go on)
// and "endless" (send the status and a body without end, announcing no
// length, as fast as the client reads). A list gives one answer per request, the last
// one for every request after it; {"cycle": [...]} gives its answers in turn,
// again and again.
//
// Without a scripted answer, the defaults of the account in "account" (every
// member optional, the values above):
//   GET  .../auth/myip          200 {"IPv4":"127.0.0.1"}
//   POST .../stat/data          201 with stat_data and stat_key, else 400
//   GET  .../auth/login         201 {"id":{"token":T,"secret":S}} for the account's
//                               username and password, else 401 {"message":...}
//   GET  .../auth/checkauth     200 for the account's token and secret, else 401
//   POST .../register/account   201 for a new e-mail with all five fields, else 400
//                               {"message":...}
//   GET  .../download/brindle/rc.exe   200 with the --engine file, else 404
//   anything else               404 {"message":"Not found"}

#include "AccountScript.h"
#include "AccountServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A stand-in for the account service"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1; 0 takes a free one."),
                                  QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption script(QStringLiteral("script"), QStringLiteral("Answers and demo account (JSON)."),
                                    QStringLiteral("file"));
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("Appends every request here."),
                                    QStringLiteral("file"));
    const QCommandLineOption engine(QStringLiteral("engine"), QStringLiteral("The engine download's file."),
                                    QStringLiteral("file"));
    const QCommandLineOption stopWithInput(QStringLiteral("stop-with-stdin"),
                                           QStringLiteral("Ends when standard input ends."));
    parser.addOptions({port, script, record, engine, stopWithInput});
    parser.process(app);

    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    if (!portOk || portNumber > 65535) {
        std::fprintf(stderr, "fake_account: bad port \"%s\"\n", qPrintable(parser.value(port)));
        return 2;
    }
    AccountScript answers(parser.value(script));
    if (const QString problem = answers.reload(); !problem.isEmpty()) {
        std::fprintf(stderr, "fake_account: %s\n", qPrintable(problem));
        return 2;
    }
    AccountServer server(answers, parser.value(record), parser.value(engine));
    if (const QString problem = server.listen(quint16(portNumber)); !problem.isEmpty()) {
        std::fprintf(stderr, "fake_account: %s\n", qPrintable(problem));
        return 1;
    }
    QSocketNotifier inputWatch(STDIN_FILENO, QSocketNotifier::Read);
    inputWatch.setEnabled(parser.isSet(stopWithInput));
    QObject::connect(&inputWatch, &QSocketNotifier::activated, &app, [] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    std::printf("listening on http://127.0.0.1:%u/\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
