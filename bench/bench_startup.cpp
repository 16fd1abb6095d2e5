// Start-up and idle memory of the program against a bare Qt window
// (bench_bare_window: a menu bar, a table of 24 rows and a tray icon).
//
//   bench_startup [--pairs <n>] [--idle <seconds>] [--breakdown]
//
// The program starts as a user's would: signed in (the stored sign-in is
// checked at the fake account service), 24 buckets listed (none connects by
// itself), the engine in place, the notification channel open to a mosquitto
// broker over TLS; both stand-ins run on loopback, the data folder is a
// temporary one. Each start is timed from just before the process is made:
//   - window mapped: the X server maps the main window (the program's popup
//     may come first and does not count);
//   - list drawn: the first paint of the grid with its rows has reached the
//     screen, as the program's start-up trace reports it (BRDTESSEL_STARTUP_TRACE).
// The idle memory is the resident set (VmRSS) some seconds after the start
// (15 unless --idle says otherwise). Then the process gets SIGTERM.
//
// Both run on an Xvfb display of the benchmark's own, without a window
// manager: the X server maps a window as soon as it is asked to, so that the
// time is the program's own and not that of a window manager's reaction, and
// nothing else draws on the display. No tray is there either, for both.
//
// The two programs run in turn, the order switched from one pair to the next,
// after one unmeasured start of each; the report gives medians over the pairs
// (10 unless --pairs says otherwise) with their ranges, and the ratios of the
// medians. --breakdown adds the resident memory of the last runs by mapping.
// Build it in Release, on a quiet machine.

#include "FakeAccountService.h"
#include "MosquittoBroker.h"
#include "StartupTrace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBuckets = 24;
constexpr qint64 kEventTimeoutNs = 30'000'000'000LL;
constexpr qint64 kEndTimeoutNs = 30'000'000'000LL;
const QString kMainWindowTitle = QStringLiteral("brindle Tessel v24071001");
const QString kBareWindowTitle = QStringLiteral("Bare window");
constexpr char kTracePrefix[] = "startup-trace: list-drawn ";

[[noreturn]] void fail(const QString& text)
{
    std::fprintf(stderr, "bench_startup: %s\n", qPrintable(text));
    std::exit(1);
}

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

void writeFile(const QString& fileName, const QByteArray& data)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        fail(QStringLiteral("cannot write %1").arg(fileName));
}

// An Xvfb display of the benchmark's own, and a connection to it that hears
// of every top-level window that is mapped.
class Display {
public:
    Display()
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp")});
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start();
        QByteArray number;
        while (!number.endsWith('\n') && m_server.waitForReadyRead(10000))
            number += m_server.readAllStandardOutput();
        if (!number.endsWith('\n'))
            fail(QStringLiteral("Xvfb did not start: %1").arg(QString::fromLocal8Bit(m_server.readAllStandardError())));
        m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

        m_connection = xcb_connect(qPrintable(m_name), nullptr);
        if (xcb_connection_has_error(m_connection))
            fail(QStringLiteral("cannot connect to the display %1").arg(m_name));
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        m_pidAtom = atom("_NET_WM_PID");
        m_nameAtom = atom("_NET_WM_NAME");
        xcb_flush(m_connection);
    }

    ~Display()
    {
        xcb_disconnect(m_connection);
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    const QString& name() const { return m_name; }
    int fd() const { return xcb_get_file_descriptor(m_connection); }

    // Reads the events that have come; true when among them the process
    // mapped a window of that title.
    bool windowMapped(pid_t pid, const QString& title)
    {
        bool mapped = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                mapped = mapped || (windowPid(window) == pid && windowTitle(window) == title);
            }
            std::free(event);
        }
        if (xcb_connection_has_error(m_connection))
            fail(QStringLiteral("the connection to the display broke"));
        return mapped;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        if (!reply)
            fail(QStringLiteral("no atom %1").arg(QString::fromLatin1(name)));
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    QByteArray property(xcb_window_t window, xcb_atom_t name)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        if (!reply)
            return {};
        const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

    pid_t windowPid(xcb_window_t window)
    {
        const QByteArray value = property(window, m_pidAtom);
        uint32_t pid = 0;
        if (value.size() == sizeof pid)
            std::memcpy(&pid, value.constData(), sizeof pid);
        return pid_t(pid);
    }

    QString windowTitle(xcb_window_t window) { return QString::fromUtf8(property(window, m_nameAtom)); }

    QProcess m_server;
    QString m_name;
    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
    xcb_atom_t m_nameAtom = XCB_ATOM_NONE;
};

// The data folder of a user who is signed in, with kBuckets buckets listed
// and the engine in place.
void makeDataFolder(const QString& home)
{
    const QString data = home + QStringLiteral("/config/brindle/Tessel/");
    const QString mounts = home + QStringLiteral("/mnt");
    for (const QString& folder : {data + QStringLiteral("cache"), mounts})
        QDir().mkpath(folder);
    writeFile(data + QStringLiteral("brdtesselSettings.conf"),
              "[Settings]\r\nconfigMigrated=true\r\nconfigMigrated2=true\r\ntoken="
                  + QByteArray("demo-token").toHex().toUpper() + "\r\nsecret="
                  + QByteArray("demo-secret").toHex().toUpper() + "\r\n");
    QByteArray engine;
    for (int i = 1; i <= kBuckets; ++i) {
        const QByteArray name = "bucket" + QByteArray::number(i).rightJustified(2, '0');
        engine += "[" + name + "]\r\ntype=s3\r\nprovider=Other\r\naccess_key_id=AKIA" + name.toUpper()
                  + "\r\nsecret_access_key=s3cr3t-" + name
                  + "\r\nendpoint=https://s3.brindle.example\r\nacl=bucket-owner-full-control\r\n";
        writeFile(data + QString::fromLatin1(name) + QStringLiteral(".conf"),
                  "[Settings]\r\nautoActivate=false\r\nuseCache=true\r\nmountNetwork=false\r\nmountpoint="
                      + QFile::encodeName(mounts) + "\r\nbucketid=" + name
                      + "-7f3c2a\r\nuseDefaultCacheLocation=true\r\ncacheLocation=default\r\n");
    }
    writeFile(data + QStringLiteral("brdtessel.conf"), engine);
    const QString engineFile = data + QStringLiteral("rcbrd.exe");
    if (!QFile::copy(QStringLiteral(TESSEL_FAKE_ENGINE), engineFile))
        fail(QStringLiteral("cannot copy the fake engine to %1").arg(engineFile));
}

struct Sample {
    double mappedMs = 0;
    double listMs = 0;
    double rssMiB = 0;
};

// Resident kilobytes by mapping, from /proc/<pid>/smaps.
QMap<QString, qint64> residentByMapping(pid_t pid)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    QMap<QString, qint64> resident;
    if (!smaps.open(QIODevice::ReadOnly))
        return resident;
    QString mapping;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            mapping = fields.size() >= 6 ? QString::fromUtf8(fields.mid(5).join(' ')) : QStringLiteral("[anonymous]");
            mapping = mapping.section(u'/', -1);
        } else if (fields.value(0) == "Rss:") {
            resident[mapping] += fields.value(1).toLongLong();
        }
    }
    return resident;
}

double residentMiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the memory of process %1").arg(pid));
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.simplified().split(' ').value(1).toDouble() / 1024.0;
    }
    fail(QStringLiteral("process %1 reports no VmRSS").arg(pid));
}

class Run {
public:
    Run(const QString& program, const QString& folder, const QProcessEnvironment& environment)
    {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            fail(QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        m_errorOutput = pipeFds[0];
        fcntl(m_errorOutput, F_SETFL, O_NONBLOCK);

        std::vector<std::string> environmentStrings;
        for (const QString& entry : environment.toStringList())
            environmentStrings.push_back(entry.toStdString());
        std::vector<char*> envp;
        for (std::string& entry : environmentStrings)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string path = program.toStdString();
        std::string directory = folder.toStdString();
        char* argv[] = {path.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        start = monotonicNs();
        const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (error != 0)
            fail(QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(error))));
    }

    ~Run()
    {
        end();
        close(m_errorOutput);
    }

    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Waits for the window and the list, then until the idle time is over.
    Sample measure(Display& display, const QString& title, qint64 idleNs)
    {
        Sample sample;
        std::optional<qint64> mapped;
        std::optional<qint64> listDrawn;
        while (!mapped || !listDrawn) {
            if (monotonicNs() - start > kEventTimeoutNs)
                fail(QStringLiteral("no %1 within 30 s:\n%2")
                         .arg(mapped ? QStringLiteral("list") : QStringLiteral("window"), m_errors));
            const qint64 woke = waitForInput(display, 100);
            if (!mapped && display.windowMapped(pid, title))
                mapped = woke;
            if (!listDrawn)
                listDrawn = readTrace();
            if (hasEnded())
                fail(QStringLiteral("the process ended early:\n%1").arg(m_errors));
        }
        sample.mappedMs = double(*mapped - start) / 1e6;
        sample.listMs = double(*listDrawn - start) / 1e6;
        while (monotonicNs() - start < idleNs) {
            waitForInput(display, int(std::max<qint64>(1, (idleNs - (monotonicNs() - start)) / 1'000'000)));
            display.windowMapped(pid, title);
            readTrace();
        }
        if (hasEnded())
            fail(QStringLiteral("the process ended while idle:\n%1").arg(m_errors));
        sample.rssMiB = residentMiB(pid);
        return sample;
    }

    // Asks the process to end and waits for it; kills it after 30 s.
    void end()
    {
        if (m_ended)
            return;
        kill(pid, SIGTERM);
        const qint64 asked = monotonicNs();
        while (!hasEnded()) {
            if (monotonicNs() - asked > kEndTimeoutNs) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                m_ended = true;
                break;
            }
            usleep(10000);
            readTrace();
        }
    }

    pid_t pid = 0;
    qint64 start = 0;

private:
    // Waits until the display or the process's error output has something to
    // read, at most timeoutMs; returns the time it woke.
    qint64 waitForInput(Display& display, int timeoutMs)
    {
        pollfd fds[] = {{display.fd(), POLLIN, 0}, {m_errorOutput, POLLIN, 0}};
        poll(fds, 2, timeoutMs);
        return monotonicNs();
    }

    // Reads the error output that has come; the time of the list's trace
    // line once it is there.
    std::optional<qint64> readTrace()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = read(m_errorOutput, buffer, sizeof buffer)) > 0)
            m_errorBytes.append(buffer, n);
        std::optional<qint64> listDrawn;
        qsizetype lineEnd;
        while ((lineEnd = m_errorBytes.indexOf('\n')) >= 0) {
            const QByteArray line = m_errorBytes.left(lineEnd);
            m_errorBytes.remove(0, lineEnd + 1);
            if (line.startsWith(kTracePrefix))
                listDrawn = line.mid(qsizetype(std::strlen(kTracePrefix))).toLongLong();
            else
                m_errors += QString::fromLocal8Bit(line) + u'\n';
        }
        return listDrawn;
    }

    bool hasEnded()
    {
        if (!m_ended && waitpid(pid, nullptr, WNOHANG) == pid)
            m_ended = true;
        return m_ended;
    }

    int m_errorOutput = -1;
    QByteArray m_errorBytes;
    QString m_errors;
    bool m_ended = false;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString range(const std::vector<double>& values, int decimals)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1-%2").arg(*low, 0, 'f', decimals).arg(*high, 0, 'f', decimals);
}

void printBreakdown(const QMap<QString, qint64>& program, const QMap<QString, qint64>& bare)
{
    QList<std::pair<qint64, QString>> rows;
    for (auto it = program.begin(); it != program.end(); ++it)
        rows.append({it.value() - bare.value(it.key()), it.key()});
    for (auto it = bare.begin(); it != bare.end(); ++it) {
        if (!program.contains(it.key()))
            rows.append({-it.value(), it.key()});
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return std::abs(a.first) > std::abs(b.first); });
    std::printf("\nresident memory by mapping, last runs (KiB): program, bare window, difference\n");
    for (const auto& [difference, mapping] : rows.mid(0, 25))
        std::printf("  %-36s %8lld %8lld %+8lld\n", qPrintable(mapping), program.value(mapping),
                    bare.value(mapping), difference);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int pairs = 10;
    int idleSeconds = 15;
    bool breakdown = false;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        bool ok = true;
        if (arguments[i] == u"--pairs" && i + 1 < arguments.size())
            pairs = arguments[++i].toInt(&ok);
        else if (arguments[i] == u"--idle" && i + 1 < arguments.size())
            idleSeconds = arguments[++i].toInt(&ok);
        else if (arguments[i] == u"--breakdown")
            breakdown = true;
        else
            ok = false;
        if (!ok || pairs < 1 || idleSeconds < 1) {
            std::fprintf(stderr, "usage: bench_startup [--pairs <n>] [--idle <seconds>] [--breakdown]\n");
            return 2;
        }
    }

    if (!tessel::test::MosquittoBroker::installed())
        fail(QStringLiteral("mosquitto is not installed"));
    Display display;
    tessel::test::FakeAccountService service;
    if (!service.started())
        fail(QStringLiteral("the fake account service did not start: %1").arg(service.startError()));
    tessel::test::MosquittoBroker broker;
    if (!broker.start())
        fail(QStringLiteral("the broker did not start: %1").arg(broker.failure()));

    QTemporaryDir home;
    makeDataFolder(home.path());
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QStringLiteral("TESSEL_")))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QString::fromLatin1(tessel::kStartupTraceVariable), QStringLiteral("1"));
    for (const auto& [name, value] : service.programEnvironment())
        environment.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    environment.insert(QStringLiteral("TESSEL_BROKER_HOST"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("TESSEL_BROKER_PORT"), QString::number(broker.websocketPort()));
    environment.insert(QStringLiteral("TESSEL_BROKER_PASSWORD"), broker.password());

    const qint64 idleNs = qint64(idleSeconds) * 1'000'000'000LL;
    struct Subject {
        QString program;
        QString title;
        std::vector<Sample> samples;
        QMap<QString, qint64> resident;
    };
    Subject subjects[] = {{QStringLiteral(TESSEL_PROGRAM), kMainWindowTitle, {}, {}},
                          {QStringLiteral(TESSEL_BARE_WINDOW), kBareWindowTitle, {}, {}}};
    const auto runOnce = [&](Subject& subject, bool keep) {
        Run run(subject.program, home.path(), environment);
        const Sample sample = run.measure(display, subject.title, idleNs);
        if (!keep)
            return;
        subject.samples.push_back(sample);
        if (breakdown)
            subject.resident = residentByMapping(run.pid);
        std::fprintf(stderr, "  %-12s mapped %7.1f ms, list %7.1f ms, %6.1f MiB\n",
                     &subject == &subjects[0] ? "program" : "bare window", sample.mappedMs, sample.listMs,
                     sample.rssMiB);
    };

    std::fprintf(stderr, "display %s, %d pairs, %d s each\n", qPrintable(display.name()), pairs, idleSeconds);
    runOnce(subjects[0], false);
    runOnce(subjects[1], false);
    for (int pair = 0; pair < pairs; ++pair) {
        const int first = pair % 2;
        runOnce(subjects[first], true);
        runOnce(subjects[1 - first], true);
    }

    const auto column = [&](int subject, double Sample::*field) {
        std::vector<double> values;
        for (const Sample& sample : subjects[subject].samples)
            values.push_back(sample.*field);
        return values;
    };
    const auto ratios = [&](double Sample::*field) {
        std::vector<double> values;
        for (int i = 0; i < pairs; ++i)
            values.push_back(subjects[0].samples[i].*field / subjects[1].samples[i].*field);
        return values;
    };
    std::printf("Start-up against a bare Qt window: %d pairs, Xvfb without window manager, "
                "memory %d s after the start\n", pairs, idleSeconds);
    std::printf("%-24s %-24s %-24s %s\n", "", "program (range)", "bare window (range)",
                "ratio of medians (range of pairs)");
    const struct {
        const char* name;
        double Sample::*field;
        const char* unit;
        int decimals;
    } rows[] = {{"start to window mapped", &Sample::mappedMs, "ms", 1},
                {"start to list drawn", &Sample::listMs, "ms", 1},
                {"idle memory (VmRSS)", &Sample::rssMiB, "MiB", 1}};
    for (const auto& row : rows) {
        const std::vector<double> program = column(0, row.field);
        const std::vector<double> bare = column(1, row.field);
        const QString programText = QStringLiteral("%1 %2 (%3)").arg(median(program), 0, 'f', row.decimals)
                                        .arg(QString::fromLatin1(row.unit), range(program, row.decimals));
        const QString bareText = QStringLiteral("%1 %2 (%3)").arg(median(bare), 0, 'f', row.decimals)
                                     .arg(QString::fromLatin1(row.unit), range(bare, row.decimals));
        std::printf("%-24s %-24s %-24s %.2fx (%s)\n", row.name, qPrintable(programText), qPrintable(bareText),
                    median(program) / median(bare), qPrintable(range(ratios(row.field), 2)));
    }
    if (breakdown)
        printBreakdown(subjects[0].resident, subjects[1].resident);
    return 0;
}
