/*
 * Checks the system helpers on the live machine: the temporary and roaming folders, drive space
 * and drive types, the computer name, forceDirectories, moveFileWriteThrough and shellOpen.
 * ScratchFolder gives each test a fresh folder that is deleted afterwards, and ScopedEnvironment
 * sets a variable and then restores or removes it. The shellOpen test registers a file type whose
 * open command runs the probe in its record mode. The drive-type test depends on
 * TESSEL_TEST_DRIVES_IN_USE and is skipped without it.
 */
#include "ChildProcess.h"
#include "HexLines.h"
#include "System.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

using namespace tessel::win32;
using tessel::test::ChildProcess;

namespace {

std::optional<std::wstring> environment(const wchar_t* name)
{
    // Asked with no buffer, the call returns the size needed including the null, and 0 when the
    // variable is not set.
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0)
        return std::nullopt;
    std::wstring value(needed, L'\0');
    // The second call returns the length without the null, so the resize drops it: "abc" needs 4
    // and leaves 3.
    value.resize(GetEnvironmentVariableW(name, value.data(), needed));
    return value;
}

// Sets an environment variable for the test's time.
class ScopedEnvironment {
public:
    // The old value is read before it is overwritten. The destructor restores it, or deletes the
    // variable by passing nullptr when there was none. m_name keeps the caller's pointer, so that
    // string must outlive this object.
    ScopedEnvironment(const wchar_t* name, const std::wstring& value) : m_name(name), m_old(environment(name))
    {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnvironment() { SetEnvironmentVariableW(m_name, m_old ? m_old->c_str() : nullptr); }

private:
    const wchar_t* m_name;
    std::optional<std::wstring> m_old;
};

bool isFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A fresh folder under the system's temporary folder, removed with what it
// holds when the test ends.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // GetTempPathW ends its result with a backslash, so the name is appended directly. The
        // process id and the tick count keep the folder fresh across runs and across tests.
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        m_path = std::wstring(temp) + L"tessel-test-" + std::to_wstring(GetCurrentProcessId()) + L"-"
            + std::to_wstring(GetTickCount64());
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~ScratchFolder()
    {
        // SHFileOperationW reads a list that ends in two nulls. The added L'\0' plus the string's
        // own terminator give it. FOF_NO_UI deletes the folder and its contents without any
        // dialog.
        std::wstring from = m_path + L'\0';
        SHFILEOPSTRUCTW operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = from.c_str();
        operation.fFlags = FOF_NO_UI;
        SHFileOperationW(&operation);
    }
    const std::wstring& path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L'\\' + name; }

private:
    std::wstring m_path;
};

// Each unit is truncated to a char. This is only used for trace and failure messages.
std::string narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

} // namespace

// The space and the ü give the folder an 8.3 short name that differs from the long one. The test
// asserts this, so it fails on a volume without short names.
TEST(SystemTest, TempPathIsTheLongFormEndingWithASeparator)
{
    ScratchFolder scratch;
    const std::wstring longFolder = scratch / L"A long folder name \u00fc";
    ASSERT_TRUE(CreateDirectoryW(longFolder.c_str(), nullptr));
    wchar_t shortForm[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(longFolder.c_str(), shortForm, MAX_PATH), 0u);
    ASSERT_NE(std::wstring(shortForm), longFolder) << "the system gives the folder a short name";

    for (const wchar_t* variable : {L"TMP", L"TEMP"}) {
        SCOPED_TRACE(narrow(variable));
        // Both TMP and TEMP are set to the short form, so whichever variable the system consults,
        // tempPath must expand it back to the long form with a final backslash.
        ScopedEnvironment tmp(variable, shortForm);
        ScopedEnvironment other(variable == std::wstring(L"TMP") ? L"TEMP" : L"TMP", shortForm);
        EXPECT_EQ(tempPath(), longFolder + L"\\");
    }
}

TEST(SystemTest, RoamingFolderIsTheUsersApplicationDataWithoutFinalSeparator)
{
    const std::wstring folder = roamingAppDataFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), L'\\');
    EXPECT_TRUE(isFolder(folder));
    const std::optional<std::wstring> appData = environment(L"APPDATA");
    ASSERT_TRUE(appData);
    // The last argument, TRUE, makes the comparison ignore case, so only the letter case may
    // differ from APPDATA.
    EXPECT_EQ(CompareStringOrdinal(folder.c_str(), -1, appData->c_str(), -1, TRUE), CSTR_EQUAL)
        << narrow(folder) << " " << narrow(*appData);
}

TEST(SystemTest, DriveSpaceOfTheCurrentFolder)
{
    const DriveSpace space = currentDriveSpace();
    // free is checked as 0 <= free <= size, so a full drive is accepted but not an empty or
    // impossible one.
    EXPECT_GT(space.size, 0);
    EXPECT_GE(space.free, 0);
    EXPECT_LE(space.free, space.size);
}

// The drives in use are those the prefix maps; the test script names them in
// TESSEL_TEST_DRIVES_IN_USE.
TEST(SystemTest, DriveTypesTellTheLettersInUseFromTheFreeOnes)
{
    const std::optional<std::wstring> inUse = environment(L"TESSEL_TEST_DRIVES_IN_USE");
    if (!inUse)
        GTEST_SKIP() << "TESSEL_TEST_DRIVES_IN_USE names no drives";
    ASSERT_NE(inUse->find(L'C'), std::wstring::npos);
    // Type 3 is DRIVE_FIXED. Types run from 0 to 6, and 0 (unknown) and 1 (no root directory) mark
    // a letter as free.
    EXPECT_EQ(driveType(L'C'), 3u) << "C: is a fixed drive";

    std::wstring freeLetters;
    std::wstring expectedFree;
    // D is not checked. The letters E to Z are 22, so fewer than 22 expected free letters proves
    // that at least one is in use.
    for (wchar_t letter = L'E'; letter <= L'Z'; ++letter) {
        const unsigned type = driveType(letter);
        EXPECT_LE(type, 6u) << narrow(std::wstring(1, letter));
        if (type == 0 || type == 1)
            freeLetters += letter;
        if (inUse->find(letter) == std::wstring::npos)
            expectedFree += letter;
    }
    EXPECT_EQ(narrow(freeLetters), narrow(expectedFree));
    EXPECT_LT(expectedFree.size(), 22u) << "some letters of E to Z are in use";
}

TEST(SystemTest, ComputerNameIsTheShortNameOfTheMachine)
{
    const std::wstring name = getComputerNameFromWindows();
    ASSERT_FALSE(name.empty());
    // A NetBIOS name has at most 15 characters. An embedded null would come from taking a buffer's
    // full size instead of the name's length.
    EXPECT_LE(name.size(), 15u);
    EXPECT_EQ(name.find(L'\0'), std::wstring::npos);
    wchar_t expected[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // On success, size holds the length without the null.
    ASSERT_TRUE(GetComputerNameExW(ComputerNameNetBIOS, expected, &size));
    EXPECT_EQ(name, std::wstring(expected, size));
}

TEST(SystemTest, ForceDirectoriesCreatesEveryMissingFolder)
{
    ScratchFolder scratch;
    const std::wstring file = scratch / L"file.txt";
    std::ofstream(file.c_str()) << "x";
    wchar_t freeDrive = 0;
    // The scan goes from Z down to the first letter without a root directory, which the "drive
    // that does not exist" case uses.
    for (wchar_t letter = L'Z'; letter >= L'E' && !freeDrive; --letter) {
        if (driveType(letter) == 1)
            freeDrive = letter;
    }
    ASSERT_NE(freeDrive, 0);

    const struct {
        const char* what;
        std::wstring path;
        bool expected;
        std::wstring folder;
    } cases[] = {
        {"nested missing folders", scratch / L"a\\b\\c", true, scratch / L"a\\b\\c"},
        {"forward slashes", scratch.path() + L"/d/e", true, scratch / L"d\\e"},
        {"a final separator", scratch / L"f\\g\\", true, scratch / L"f\\g"},
        {"names outside ASCII", scratch / L"\u00dcml\u00e4ut\\\u65e5\u672c", true, scratch / L"\u00dcml\u00e4ut\\\u65e5\u672c"},
        {"an existing folder", scratch.path(), true, scratch.path()},
        {"a drive root", L"C:\\", true, L"C:\\"},
        {"a path through a file", scratch / L"file.txt\\x", false, L""},
        {"a file", file, false, L""},
        {"a drive that does not exist", std::wstring(1, freeDrive) + L":\\x\\y", false, L""},
        {"nothing", L"", false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(forceDirectories(c.path), c.expected);
        // Only the cases that succeed are checked on disk; failing cases are checked by their
        // result alone.
        if (!c.folder.empty()) {
            EXPECT_TRUE(isFolder(c.folder));
        }
    }
}

std::string contentOf(const std::wstring& file)
{
    std::ifstream in(file.c_str(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    // in is false only when the open failed, so a missing file shows as "(none)" instead of an
    // empty string.
    return in ? content.str() : std::string("(none)");
}

// A settings file is replaced by renaming its new version over it; the system
// writes the rename through before the call returns.
TEST(SystemTest, MoveFileWriteThroughReplacesOrRenamesAndFailsWithoutChangingAnything)
{
    ScratchFolder scratch;
    const std::wstring old = scratch / L"settings.conf";
    const std::wstring fresh = scratch / L"settings.conf.new";
    std::ofstream(old.c_str()) << "old";
    std::ofstream(fresh.c_str()) << "new";

    // The result is 0 on success, or else a system error code. The source name must be gone
    // afterwards.
    EXPECT_EQ(moveFileWriteThrough(fresh, old), 0u) << "replaces the old file";
    EXPECT_EQ(contentOf(old), "new");
    EXPECT_EQ(GetFileAttributesW(fresh.c_str()), INVALID_FILE_ATTRIBUTES);

    const std::wstring renamed = scratch / L"\u00fcber.conf";
    EXPECT_EQ(moveFileWriteThrough(old, renamed), 0u) << "takes a new name";
    EXPECT_EQ(contentOf(renamed), "new");

    // The failed moves must leave the target's content and the folder as they were.
    EXPECT_EQ(moveFileWriteThrough(scratch / L"missing.conf", renamed), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(contentOf(renamed), "new");
    const std::wstring folder = scratch / L"folder";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_NE(moveFileWriteThrough(renamed, folder), 0u) << "a folder is not replaced by a file";
    EXPECT_EQ(contentOf(renamed), "new");
    EXPECT_TRUE(isFolder(folder));
}

// A file type whose "open" runs the probe, which records the path it was
// handed.
TEST(SystemTest, ShellOpenHandsTheWholePathToTheOpener)
{
    ScratchFolder scratch;
    const std::wstring record = scratch / L"record.txt";
    // The type name holds the process id, so parallel runs register different file types.
    const std::wstring type = L"tesseltest" + std::to_wstring(GetCurrentProcessId());
    const std::wstring extension = L"." + type;
    // The probe path, the record file and %1 are each quoted, so the spaces and other characters
    // in the document's name reach the probe as one argument.
    const std::wstring command =
        L"\"" + ChildProcess::probePath() + L"\" record \"" + record + L"\" \"%1\"";
    // The size is given in bytes and includes the null.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, extension.c_str(), nullptr, REG_SZ, type.c_str(),
                              static_cast<DWORD>((type.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, (type + L"\\shell\\open\\command").c_str(), nullptr,
                              REG_SZ, command.c_str(), static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // The destructor removes both keys even when an ASSERT ends the test early.
    struct Cleanup {
        std::wstring keys[2];
        ~Cleanup()
        {
            for (const std::wstring& key : keys)
                RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        }
    } cleanup{{extension, type}};

    // The space, the ü and the CJK characters check that the whole path reaches the opener
    // unchanged.
    const std::wstring document = scratch / (L"a \u00fc\u65e5 document" + extension);
    std::ofstream(document.c_str()) << "x";
    ASSERT_TRUE(shellOpen(document));
    // This polls for up to 1000 × 10 ms = 10 s. The probe writes a .part file and renames it, so
    // the record never appears half written.
    for (int i = 0; i < 1000 && GetFileAttributesW(record.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(10);
    std::ifstream recorded(record.c_str());
    std::stringstream lines;
    lines << recorded.rdbuf();
    // The expected content is one line of hexadecimal units for the document's path, then "end".
    EXPECT_EQ(lines.str(), tessel::test::hexLines({document}));

    EXPECT_FALSE(shellOpen(scratch / L"missing.txt"));
}
