#include "ChildProcess.h"
#include "NamedMutex.h"

#include <gtest/gtest.h>

using tessel::test::ChildProcess;
using tessel::test::ProcessById;
using tessel::win32::NamedMutex;

namespace {

constexpr unsigned long kAlreadyExists = 183;

// A name no other test and no other run uses.
std::wstring uniqueName()
{
    static int counter = 0;
    return L"tessel-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

// The last error a fresh process gets for the name.
std::string probeOnce(const std::wstring& name)
{
    ChildProcess probe(L"once " + name);
    return probe.readLine();
}

} // namespace

TEST(NamedMutexTest, SecondProcessGetsAlreadyExistsWhileTheFirstHolds)
{
    const std::wstring name = uniqueName();
    ChildProcess holder(L"hold " + name);
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.readLine(), "0");

    EXPECT_EQ(probeOnce(name), "183");
    EXPECT_EQ(NamedMutex(name).lastError(), kAlreadyExists);

    ASSERT_TRUE(holder.finish());
    EXPECT_EQ(probeOnce(name), "0");
}

// The engines the program starts inherit handles and outlive a crash of the
// program; they must not keep the name taken.
TEST(NamedMutexTest, KilledHolderAndItsChildrenLeaveTheNameFree)
{
    const std::wstring name = uniqueName();
    ChildProcess holder(L"hold " + name + L" spawn");
    ASSERT_EQ(holder.readLine(), "0");
    const DWORD pid = static_cast<DWORD>(std::stoul("0" + holder.readLine()));
    ASSERT_NE(pid, 0u);
    ProcessById child(pid);
    ASSERT_TRUE(holder.kill());
    ASSERT_TRUE(child.running());

    EXPECT_EQ(probeOnce(name), "0");
}

TEST(NamedMutexTest, ReleaseAndDestructionFreeTheName)
{
    const std::wstring name = uniqueName();
    {
        NamedMutex mutex(name);
        ASSERT_EQ(mutex.lastError(), 0u);
        EXPECT_EQ(probeOnce(name), "183");
    }
    EXPECT_EQ(probeOnce(name), "0") << "the destructor releases";

    NamedMutex mutex(name);
    ASSERT_EQ(mutex.lastError(), 0u);
    {
        // A second starter in this process neither holds nor frees the name.
        NamedMutex second(name);
        EXPECT_EQ(second.lastError(), kAlreadyExists);
    }
    EXPECT_EQ(probeOnce(name), "183");

    mutex.release();
    EXPECT_EQ(probeOnce(name), "0");
    mutex.release();
    EXPECT_EQ(NamedMutex(name).lastError(), 0u);
}

TEST(NamedMutexTest, NameThatCannotBeTakenIsAnError)
{
    const std::wstring eventName = uniqueName();
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(event, nullptr);
    const struct {
        const char* what;
        std::wstring name;
    } cases[] = {
        {"the name of another kind of object", eventName},
        {"a name in a namespace that does not exist", L"tessel-no-such-namespace\\" + uniqueName()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NamedMutex mutex(c.name);
        EXPECT_NE(mutex.lastError(), 0u);
        EXPECT_NE(mutex.lastError(), kAlreadyExists);
    }
    CloseHandle(event);
}
