// A stand-in for the sync engine, for the tests and for trying the program by
// hand (copy it to "<data folder>/rcbrd.exe").
//
// The binary carries the text of kStandInMark: by it the run command
// (scripts/launch) tells a stand-in that an earlier build installed, which it
// replaces, from an engine that the user put in its data folder, which it
// leaves alone.
//
//   fake_engine mount <bucket>:<id> <mountpoint> --config <file> --cache-dir <dir>
//               --vfs-cache-mode writes|minimal [--rc --rc-addr=localhost:<port>]
//               [--stats 1s] [--stats-one-line] [--no-console] [--dir-cache-time <t>]
//               [--poll-interval <t>] [--vfs-fast-fingerprint] [--transfers <n>]
//               [--volname <name>] [--network-mode] [--vfs-cache-max-age <t>]
//               [--vfs-cache-max-size <size>]
//   fake_engine rmdirs <bucket>:<path> [--config <file>]
//
// The config file must hold a section [<bucket>] (any case). An unknown option
// or a failed check prints "ERROR : <reason>" and exits with code 2.
//
// With FAKE_ENGINE_DIR set, the arguments are written one per line to
// $FAKE_ENGINE_DIR/<bucket>.args ("mount") or <bucket>.rmdirs ("rmdirs").
// "rmdirs" prints nothing and exits 0; a failed check writes no arguments.
//
// With --rc the engine answers HTTP on localhost:<port>:
//   POST /vfs/stats, Content-Type application/json, body {"fs":"<bucket>:<id>"}
//   -> 200 {"diskCache":{"uploadsInProgress":I,"uploadsQueued":Q}}
// Another path gives 404, another method 405, another content type 400, another
// fs 500. One request per connection. A port in use prints "ERROR : Failed to
// start remote control: listen tcp 127.0.0.1:<port>: bind: address already in
// use" and exits with code 1. With FAKE_ENGINE_DIR set, every request is
// appended to $FAKE_ENGINE_DIR/<bucket>.stats as one line
// "<method> <path> <body>" before it is answered.
//
// The mount: when the mount point is an existing folder, the engine marks it
// mounted (the file .fake_engine_mount with its process id) until it unmounts.
// A mount point that already holds the mark, whether its engine still runs or
// ended without unmounting (a dead mount), prints "ERROR : mount point
// "<folder>": directory already mounted" and exits with code 1.
//
// Behaviour script: when $FAKE_ENGINE_DIR/<bucket>.ctl exists, its lines are
// run in order, and lines appended later are run too (the file is polled every
// 50 ms; a line counts once it ends with a line end). Commands:
//   started              "<date time> NOTICE: The service rcbrd has been started."
//   progress <n>         a progress line at n percent (0..100)
//   idle                 "<date time> NOTICE:           0 B / 0 B, -, 0 B/s, ETA"
//   quota                a line with "XMinioAdminBucketQuotaExceeded"
//   line <text>          the text as a line
//   raw <hex>            the bytes, no line end added
//   flood <n>            n bytes "x", no line end added, in writes of 64 KiB
//   endless              "x" in writes of 64 KiB, without end
//   stats <I> <Q>        /vfs/stats answers 200 with these counters (default 0 0)
//   stats-status <code>  /vfs/stats answers with that status
//   stats-hang           /vfs/stats accepts and never answers
//   stats-nodiskcache    /vfs/stats answers 200 with {}
//   sleep <ms>           waits before the next command (the engine stays responsive)
//   unmount-delay <ms>   how long a stop takes from now on
//   exit <code>          unmounts and exits at once with that code
//   crash                aborts without unmounting
// A bad script line prints "ERROR : <reason>" and exits with code 2.
// Without a control file the engine prints the started line, then an idle line
// every second.
//
// SIGTERM or SIGINT: the engine prints "<date time> NOTICE: Stop requested,
// unmounting", unmounts, which takes the unmount delay ($FAKE_ENGINE_UNMOUNT_MS,
// else 0 ms, until the script sets another), then prints "<date time> NOTICE:
// The service rcbrd has been stopped." and exits with code 0. A second SIGTERM
// or SIGINT during the delay ends the process by that signal and leaves the
// mount dead. Every output line is written at once. A write to an output
// without a reader ends the engine by SIGPIPE, wherever it is, a stop
// included, and so leaves the mount dead.

#include "Console.h"
#include "FakeMount.h"
#include "MountCommandLine.h"
#include "ScriptRunner.h"
#include "StatsServer.h"
#include "StopSignal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

namespace {

// Kept in the binary even though nothing reads it here; scripts/launch looks
// for the same text, word for word.
[[gnu::used]] const char kStandInMark[] = "tessel-stand-in-engine: tools/fake_engine of brindle Tessel";

void writeArguments(const QString& bucket, const QString& suffix, const QStringList& arguments)
{
    const QString folder = qEnvironmentVariable("FAKE_ENGINE_DIR");
    if (folder.isEmpty() || bucket.isEmpty())
        return;
    QFile file(QDir(folder).filePath(bucket + suffix));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        console::fail(1, QStringLiteral("cannot write \"%1\"").arg(file.fileName()));
    for (const QString& argument : arguments)
        file.write(argument.toUtf8() + '\n');
}

// The first argument that looks like a remote, for writing the arguments of a
// command line that may fail its checks.
QString firstRemote(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument.contains(u':') && !argument.startsWith(u'-'))
            return argument;
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    StopSignal stopSignal;

    const QStringList arguments = app.arguments().mid(1);
    const QString mode = arguments.value(0);
    if (mode == u"rmdirs") {
        QString bucket;
        const QString problem = checkRmdirsCommandLine(arguments.mid(1), bucket);
        if (!problem.isEmpty())
            console::fail(2, problem);
        writeArguments(bucket, QStringLiteral(".rmdirs"), arguments);
        return 0;
    }
    if (mode != u"mount")
        console::fail(2, QStringLiteral("unknown command \"%1\"").arg(mode));

    writeArguments(bucketOf(firstRemote(arguments.mid(1))), QStringLiteral(".args"), arguments);
    MountCommandLine commandLine;
    const QString problem = parseMountCommandLine(arguments.mid(1), commandLine);
    if (!problem.isEmpty())
        console::fail(2, problem);

    FakeMount mount(commandLine.mountPoint, qEnvironmentVariableIntValue("FAKE_ENGINE_UNMOUNT_MS"));
    QObject::connect(&stopSignal, &StopSignal::received, &mount, &FakeMount::stop);

    const QString folder = qEnvironmentVariable("FAKE_ENGINE_DIR");
    StatsAnswer answer;
    const QString statsRecord =
        folder.isEmpty() ? QString() : QDir(folder).filePath(commandLine.bucket + QStringLiteral(".stats"));
    StatsServer server(commandLine.remote, answer, statsRecord);
    if (commandLine.rc) {
        const QString listenProblem = server.listen(commandLine.rcPort);
        if (!listenProblem.isEmpty())
            console::fail(1, QStringLiteral("Failed to start remote control: ") + listenProblem);
    }
    const QString mountProblem = mount.mount();
    if (!mountProblem.isEmpty())
        console::fail(1, mountProblem);

    const QString controlFile =
        folder.isEmpty() ? QString() : QDir(folder).filePath(commandLine.bucket + QStringLiteral(".ctl"));
    ScriptRunner script(controlFile, commandLine.bucket, answer, mount);
    QTimer idleTimer;
    if (!controlFile.isEmpty() && QFile::exists(controlFile)) {
        script.start();
    } else {
        console::writeStarted();
        QObject::connect(&idleTimer, &QTimer::timeout, &console::writeIdle);
        idleTimer.start(1000);
    }
    return app.exec();
}
