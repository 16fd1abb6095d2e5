/*
 * Tests SingleInstanceGuard across processes. Probe starts the TESSEL_GUARD_PROBE program with a
 * name and a fallback folder; the program takes the guard and prints its lastError as its first
 * line. With "hold" the probe keeps running until finish() closes its input or it is killed, and
 * with "spawn" its next line is a child's process id. The fixture gives each test a fresh runtime
 * folder, set as XDG_RUNTIME_DIR both for this process and for the probes, plus a unique name.
 * Guards built in this process and in the probes therefore compete for the same lock. Results are
 * compared with 0 and kErrorAlreadyExists.
 */
#include "Platform.h"
#include "ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QUuid>

#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessel;
using tessel::test::ScopedEnv;

namespace {

// Every wait on a probe uses this limit.
constexpr int kTimeoutMs = 10000;

// One run of the probe program: it takes the guard and reports lastError().
class Probe {
public:
    Probe(const QProcessEnvironment& environment, const QString& name, const QString& privateFolder,
          const QStringList& options = {})
    {
        m_process.setProcessEnvironment(environment);
        // The probe's stderr goes straight to the test output, so stdout carries only the lines
        // that readLine parses.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The arguments are the name and the folder first, then any options.
        m_process.start(QStringLiteral(TESSEL_GUARD_PROBE), QStringList{name, privateFolder} + options);
    }
    ~Probe()
    {
        // Only a probe that still runs is killed, so a failed assertion does not leave a holder
        // behind for later tests.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kTimeoutMs);
        }
    }

    // The next line of the probe's output, or "" when none comes in time.
    QString readLine()
    {
        // Output may arrive in pieces; the loop waits until a whole line is buffered.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(kTimeoutMs))
                return {};
        }
        return QString::fromLatin1(m_process.readLine()).trimmed();
    }
    long lastError()
    {
        bool ok = false;
        // -1 marks a missing or non-numeric line.
        const long value = readLine().toLong(&ok);
        return ok ? value : -1;
    }
    // Lets a holding probe end normally.
    bool finish()
    {
        m_process.closeWriteChannel();
        // Success needs both an exit within the timeout and exit code 0.
        return m_process.waitForFinished(kTimeoutMs) && m_process.exitCode() == 0;
    }
    bool killHard()
    {
        // This is a hard kill, so the probe gets no chance to release the guard itself.
        m_process.kill();
        return m_process.waitForFinished(kTimeoutMs);
    }

private:
    QProcess m_process;
};

// Each test gets its own runtime folder and a name nobody else uses, for the
// probes and for guards taken in this process.
class SingleInstanceGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid());
        ASSERT_TRUE(m_home.isValid());
    }

    QProcessEnvironment environment(const QString& runtimeDir) const
    {
        // The system environment is copied so that PATH and the rest are inherited, with only
        // XDG_RUNTIME_DIR replaced.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        return env;
    }
    QProcessEnvironment environment() const { return environment(m_runtime.path()); }
    long probeOnce(const QProcessEnvironment& env)
    {
        Probe probe(env, m_name, m_folder);
        return probe.lastError();
    }
    long probeOnce() { return probeOnce(environment()); }

    // Member order matters here. m_folder is built from m_home, and m_runtimeEnv from m_runtime,
    // so both must come after them. In reverse destruction the variable is restored before the
    // runtime folder is removed.
    QTemporaryDir m_runtime;
    QTemporaryDir m_home;
    // The user's own folder, which the guard uses when there is no runtime folder.
    const QString m_folder = m_home.path() + QStringLiteral("/brindle/Tessel");
    // A fresh UUID per test keeps parallel or repeated runs from sharing a name.
    const QString m_name = QStringLiteral("tessel-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ScopedEnv m_runtimeEnv{"XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path())};
};

// Kills a process by id when the test ends, however it ends.
struct KillOnExit {
    qint64 pid = 0;
    ~KillOnExit()
    {
        // The pid > 0 check matters because kill with pid 0 would signal the whole process group,
        // including the test itself.
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
};

} // namespace

TEST_F(SingleInstanceGuardTest, SecondInstanceIsRefusedWhileTheFirstRuns)
{
    Probe first(environment(), m_name, m_folder, {QStringLiteral("hold")});
    // ASSERT_EQ waits for the first line, so the guard is certainly held before the second probe
    // starts.
    ASSERT_EQ(first.lastError(), 0);

    EXPECT_EQ(probeOnce(), long(kErrorAlreadyExists));
    // A guard in this process is refused as well, because m_runtimeEnv points it at the same
    // runtime folder.
    EXPECT_EQ(SingleInstanceGuard(m_name, m_folder).lastError(), kErrorAlreadyExists);

    ASSERT_TRUE(first.finish());
    // After the holder exits normally, a new starter gets the name.
    EXPECT_EQ(probeOnce(), 0);
}

TEST_F(SingleInstanceGuardTest, KilledHolderLeavesTheNameFree)
{
    Probe first(environment(), m_name, m_folder, {QStringLiteral("hold")});
    ASSERT_EQ(first.lastError(), 0);
    ASSERT_TRUE(first.killHard());

    EXPECT_EQ(probeOnce(), 0);
    EXPECT_TRUE(QFileInfo::exists(m_runtime.filePath(m_name + QStringLiteral(".lock"))))
        << "the lock file stays for the next starter";
}

// The engines the program starts outlive a crash of the program; they must not
// keep the name taken.
TEST_F(SingleInstanceGuardTest, ChildrenOfTheHolderDoNotKeepTheName)
{
    Probe first(environment(), m_name, m_folder, {QStringLiteral("hold"), QStringLiteral("spawn")});
    ASSERT_EQ(first.lastError(), 0);
    // The second output line is the child's process id. KillOnExit removes the child even if an
    // assertion below fails.
    KillOnExit child{first.readLine().toLongLong()};
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(first.killHard());
    // Signal 0 only tests whether the process exists.
    ASSERT_EQ(::kill(static_cast<pid_t>(child.pid), 0), 0) << "the child still runs";

    EXPECT_EQ(probeOnce(), 0);
}

TEST_F(SingleInstanceGuardTest, ReleaseAndDestructionFreeTheName)
{
    {
        SingleInstanceGuard guard(m_name, m_folder);
        ASSERT_EQ(guard.lastError(), 0u);
        EXPECT_EQ(probeOnce(), long(kErrorAlreadyExists));
    }
    EXPECT_EQ(probeOnce(), 0) << "the destructor releases";

    SingleInstanceGuard guard(m_name, m_folder);
    ASSERT_EQ(guard.lastError(), 0u);
    // release() frees the name before the guard is destroyed.
    guard.release();
    EXPECT_EQ(probeOnce(), 0);
    EXPECT_EQ(SingleInstanceGuard(m_name, m_folder).lastError(), 0u);

    // A second release must not close a descriptor that now belongs to
    // someone else (the lowest free number is handed out again).
    QTemporaryFile other;
    ASSERT_TRUE(other.open());
    // Called a second time, after `other` may have been given the same descriptor number. The
    // write below shows that descriptor is still open.
    guard.release();
    EXPECT_EQ(other.write("still open"), 10);
    EXPECT_TRUE(other.flush());
}

TEST_F(SingleInstanceGuardTest, EachRuntimeFolderIsANamespaceOfItsOwn)
{
    QTemporaryDir otherUser;
    ASSERT_TRUE(otherUser.isValid());
    Probe first(environment(), m_name, m_folder, {QStringLiteral("hold")});
    ASSERT_EQ(first.lastError(), 0);

    // A probe with a different runtime folder takes the same name, while one with the shared
    // folder is refused.
    EXPECT_EQ(probeOnce(environment(otherUser.path())), 0);
    EXPECT_EQ(probeOnce(), long(kErrorAlreadyExists));

    struct stat lock {};
    ASSERT_EQ(::stat(QFile::encodeName(m_runtime.filePath(m_name + QStringLiteral(".lock"))).constData(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    // The group and other permission bits of the lock file must all be 0.
    EXPECT_EQ(lock.st_mode & 077, 0u) << "only the user may open the lock file";
}

// Without a usable runtime folder every starter of the user meets in the
// user's own folder, never in the shared temporary folder, where another user
// could create the lock file first.
TEST_F(SingleInstanceGuardTest, WithoutRuntimeFolderTheUsersOwnFolderHoldsTheLock)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString plainFile = temp.filePath(QStringLiteral("not-a-folder"));
    QFile file(plainFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QProcessEnvironment unset = QProcessEnvironment::systemEnvironment();
    unset.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // TMPDIR points at `temp`, so the test can check that nothing is created in the temporary
    // folder.
    unset.insert(QStringLiteral("TMPDIR"), temp.path());
    Probe first(unset, m_name, m_folder, {QStringLiteral("hold")});
    ASSERT_EQ(first.lastError(), 0);
    EXPECT_TRUE(QFileInfo(m_folder + QLatin1Char('/') + m_name + QStringLiteral(".lock")).isFile());
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(m_folder).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << "a folder the guard makes is the user's alone";
    // `temp` must still hold only the plain file, with no lock file.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("not-a-folder")});

    // An empty value, a missing path and a plain file all count as no usable runtime folder. Each
    // falls back to m_folder, where the first probe holds the lock.
    for (const QString& runtime : {QString(), temp.filePath(QStringLiteral("missing")), plainFile}) {
        SCOPED_TRACE(runtime.toStdString());
        QProcessEnvironment env = unset;
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        EXPECT_EQ(probeOnce(env), long(kErrorAlreadyExists));
    }
}

TEST_F(SingleInstanceGuardTest, LockFileThatCannotBeOpenedIsAnError)
{
    const QString lockPath = m_runtime.filePath(m_name + QStringLiteral(".lock"));
    const QString target = m_runtime.filePath(QStringLiteral("target"));
    const struct {
        const char* what;
        // A plain function pointer works because the lambdas below capture nothing.
        bool (*make)(const QString& lockPath, const QString& target);
    } cases[] = {
        {"a folder", [](const QString& lock, const QString&) { return QDir().mkdir(lock); }},
        {"a symbolic link", [](const QString& lock, const QString& to) { return QFile::link(to, lock); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Leftovers of the previous case, whether a folder or a link, are removed first.
        QDir(lockPath).removeRecursively();
        QFile::remove(lockPath);
        ASSERT_TRUE(c.make(lockPath, target));

        const SingleInstanceGuard guard(m_name, m_folder);
        EXPECT_NE(guard.lastError(), 0u);
        EXPECT_NE(guard.lastError(), kErrorAlreadyExists);
        EXPECT_TRUE(guard.errorText().contains(lockPath)) << guard.errorText().toStdString();
        // `target` is never created, so opening did not follow the link.
        EXPECT_FALSE(QFileInfo::exists(target)) << "the link is not followed";
    }
}

TEST_F(SingleInstanceGuardTest, OwnFolderThatCannotBeMadeIsAnError)
{
    const ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    // A file named "brindle" sits where the first folder of m_folder must go, so that folder
    // cannot be made.
    QFile blocker(m_home.filePath(QStringLiteral("brindle")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const SingleInstanceGuard guard(m_name, m_folder);
    EXPECT_NE(guard.lastError(), 0u);
    EXPECT_NE(guard.lastError(), kErrorAlreadyExists);
    EXPECT_TRUE(guard.errorText().contains(m_folder)) << guard.errorText().toStdString();
    // A second guard meets the same error, which shows the first never took the name.
    EXPECT_EQ(SingleInstanceGuard(m_name, m_folder).lastError(), guard.lastError()) << "never held";
}
