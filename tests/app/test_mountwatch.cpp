#include "EngineMounts.h"
#include "EngineProcess.h"
#include "FakePlatform.h"
#include "ScriptedBoxes.h"
#include "TestFiles.h"
#include "Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using tessel::EngineMount;
using tessel::EngineProcess;
using tessel::MountWatch;
using tessel::test::FakePlatform;
using tessel::test::waitFor;

namespace {

constexpr int kEngines = 20;

// The platform's answers so far: how many mounts each look asked about.
QList<int> looks(const FakePlatform& platform)
{
    QList<int> asked;
    for (const QString& call : platform.callsSoFar()) {
        if (call.startsWith(u"standingMounts "))
            asked << call.section(u' ', 1).toInt();
    }
    return asked;
}

// Twenty engines are watched; the mounts of every other one stand at once
// (their folders exist), the rest never mount. Each look asks the platform
// once, about every engine still waited for: the table is read once per look,
// not once per engine. Each engine whose mount stands is told once and not
// asked about again; once the others are asked to stop, the looks end.
TEST(MountWatch, OneLookAnswersForEveryEngineStillWaitedFor)
{
    QTemporaryDir dir;
    FakePlatform platform(dir.path());
    platform.mountsVisible = true;
    tessel::test::ScriptedBoxes boxes;
    qunsetenv("FAKE_ENGINE_DIR");
    const QString config = dir.filePath(QStringLiteral("brdtessel.conf"));
    QByteArray sections;
    for (int i = 0; i < kEngines; ++i)
        sections += "[b" + QByteArray::number(i) + "]\ntype = s3\n";
    tessel::test::writeBytes(config, sections);

    MountWatch watch(platform);
    QHash<const EngineProcess*, int> told;
    qsizetype looksWhenAllWereTold = -1;
    QObject::connect(&watch, &MountWatch::mountStands, [&](const EngineProcess* engine) {
        if (++told[engine] == 1 && told.size() == kEngines / 2)
            looksWhenAllWereTold = looks(platform).size();
    });
    std::vector<std::unique_ptr<EngineProcess>> engines;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kEngines; ++i) {
        const QString folder = dir.filePath(QStringLiteral("mnt/b%1").arg(i));
        if (i % 2 == 0) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        const QString remote = QStringLiteral("b%1:id").arg(i);
        engines.push_back(std::make_unique<EngineProcess>(boxes));
        engines.back()->setCommand(QString(), {QStringLiteral(TESSEL_FAKE_ENGINE), QStringLiteral("mount"), remote,
                                               folder, QStringLiteral("--config"), config,
                                               QStringLiteral("--cache-dir"), dir.filePath(QStringLiteral("cache")),
                                               QStringLiteral("--vfs-cache-mode"), QStringLiteral("minimal")});
        engines.back()->Execute();
        // Named as the folder's preparation names it.
        watch.watch(engines.back().get(), {platform.resolveMountFolder(folder), remote});
    }

    ASSERT_TRUE(waitFor([&] { return looksWhenAllWereTold >= 0; })) << told.size() << " mounts seen";
    ASSERT_TRUE(waitFor([&] { return looks(platform).size() >= looksWhenAllWereTold + 3; }));
    const QList<int> asked = looks(platform);
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_LE(asked.size(), clock.elapsed() / (MountWatch::kIntervalMs * 95 / 100) + 1)
        << "one call per look";
    EXPECT_EQ(asked.value(0), kEngines) << "the first look asks about every engine";
    for (qsizetype i = 1; i < asked.size(); ++i) {
        if (i < looksWhenAllWereTold) {
            EXPECT_GE(asked[i], kEngines / 2) << "look " << i;
        } else {
            EXPECT_EQ(asked[i], kEngines / 2) << "look " << i << ": a mount seen is not asked about again";
        }
    }
    for (int i = 0; i < kEngines; ++i) {
        const EngineProcess* engine = engines[size_t(i)].get();
        EXPECT_EQ(told.value(engine), i % 2 == 0 ? 1 : 0) << "engine " << i;
        EXPECT_EQ(watch.hasSeenMount(engine), i % 2 == 0) << "engine " << i;
    }

    for (int i = 1; i < kEngines; i += 2)
        engines[size_t(i)]->Stop();
    const qsizetype looksAtStop = looks(platform).size();
    QTest::qWait(3 * MountWatch::kIntervalMs);
    EXPECT_EQ(looks(platform).size(), looksAtStop) << "nobody is waited for";
    EXPECT_EQ(told.size(), kEngines / 2);

    for (auto& engine : engines)
        engine->Stop();
    EXPECT_TRUE(waitFor([&] {
        return std::none_of(engines.begin(), engines.end(), [](const auto& e) { return e->IsRunning(); });
    }));
}

} // namespace
