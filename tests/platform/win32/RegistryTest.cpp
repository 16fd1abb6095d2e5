/*
 * Tests the machine-GUID reader and the driver check against keys that the tests write themselves,
 * in a scratch key of the current user that stands in for HKEY_LOCAL_MACHINE for the whole
 * process. Each table case first wipes the scratch SOFTWARE tree (and SYSTEM for the driver
 * check), then writes only its own keys and values through createKey, setValue or writeEntries,
 * and then calls the code under test, so no case sees another's data. Value holds an exact
 * registry type and its raw bytes, which lets cases store unterminated text, expandable text,
 * multi-strings or numbers where text is expected. One test reads the real machine's GUID without
 * the fixture.
 */
#include "Registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <optional>
#include <string>
#include <vector>

using namespace tessel::win32;

namespace {

// The driver check only searches the list under the WOW6432Node path; an entry written only under
// kUninstall64 must not count.
const std::wstring kUninstall32 = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::wstring kUninstall64 = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::wstring kCryptography = L"SOFTWARE\\Microsoft\\Cryptography";

// A registry value as the test writes it: its type and its raw bytes.
struct Value {
    // REG_SZ is the default, so a braced Value that gives only the bytes stores them as plain
    // text.
    DWORD type = REG_SZ;
    std::vector<BYTE> data;

    // Text with its terminating null, as programs usually store it.
    static Value text(const std::wstring& text, DWORD type = REG_SZ)
    {
        // c_str() always ends in a null, so the copy can take one unit more than size(): "ab"
        // gives (2 + 1) * 2 = 6 bytes.
        const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
        return {type, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
    }
    // Text without a terminating null, as the registry also allows.
    static Value unterminated(const std::wstring& text)
    {
        // This builds the terminated form first and then cuts off the null's two bytes: "ab" goes
        // from 6 bytes to 4.
        Value value = Value::text(text);
        value.data.resize(text.size() * sizeof(wchar_t));
        return value;
    }
    static Value number(DWORD number)
    {
        // The four bytes of the DWORD are stored in the machine's own byte order, as REG_DWORD
        // expects.
        const auto* bytes = reinterpret_cast<const BYTE*>(&number);
        return {REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof number)};
    }
};

// One installed program in an uninstall list.
struct Entry {
    // The list is the uninstall key path and the name is the entry's subkey. A value left as
    // nullopt is not written at all, which is different from a value that is written but empty.
    std::wstring list;
    std::wstring name;
    std::optional<Value> publisher;
    std::optional<Value> displayName;
};

const Value kPublisher = Value::text(L"Navimatics LLC");
const Value kDisplayName = Value::text(L"WinFsp 2023 Core");

// Stands a scratch key of the current user in for HKEY_LOCAL_MACHINE during a
// test, so the tests write the places the code reads without touching the
// machine's own registry.
class ScratchMachineKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The key name holds the process id, so two test runs at the same time use different
        // scratch keys.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_scratchPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &m_scratch, nullptr),
                  ERROR_SUCCESS);
        // From here on, every use of HKEY_LOCAL_MACHINE in this process, including the one in the
        // code under test, opens the scratch key instead.
        ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, m_scratch), ERROR_SUCCESS);
    }
    void TearDown() override
    {
        // The mapping is undone first, so later tests see the real HKEY_LOCAL_MACHINE. m_scratch
        // stays null when the create in SetUp failed, which is why it is checked before closing.
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        if (m_scratch)
            RegCloseKey(m_scratch);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_scratchPath.c_str());
    }

    static void createKey(const std::wstring& path)
    {
        HKEY key = nullptr;
        // KEY_WOW64_64KEY asks for the 64-bit registry view, so the paths, including the
        // WOW6432Node ones, are used as written.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void setValue(const std::wstring& path, const wchar_t* name, const Value& value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // EXPECT rather than ASSERT is used here so the key is still closed when the write fails.
        EXPECT_EQ(RegSetValueExW(key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void writeEntries(const std::vector<Entry>& entries)
    {
        for (const Entry& entry : entries) {
            // For example, kUninstall32 + "\\{A1}" is the key that receives Publisher and
            // DisplayName.
            const std::wstring path = entry.list + L'\\' + entry.name;
            createKey(path);
            if (entry.publisher)
                setValue(path, L"Publisher", *entry.publisher);
            if (entry.displayName)
                setValue(path, L"DisplayName", *entry.displayName);
        }
    }

private:
    const std::wstring m_scratchPath = L"Software\\tessel-test-" + std::to_wstring(GetCurrentProcessId());
    HKEY m_scratch = nullptr;
};

using MachineGuidTest = ScratchMachineKeys;
using DriverCheckTest = ScratchMachineKeys;

} // namespace

// The cases show that only a text type (REG_SZ or REG_EXPAND_SZ) in the 64-bit Cryptography key is
// returned. Every other case, including a missing key, a number, or a value only in the
// WOW6432Node copy, gives an empty string.
TEST_F(MachineGuidTest, ReadsTheStoredTextOrNothing)
{
    const struct {
        const char* what;
        std::wstring key;
        std::optional<Value> value;
        std::wstring expected;
    } cases[] = {
        {"no key", L"", std::nullopt, L""},
        {"key without the value", kCryptography, std::nullopt, L""},
        {"text", kCryptography, Value::text(L"3f2504e0-4f89-11d3-9a0c-0305e82c3301"),
         L"3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
        {"text stored without its null", kCryptography, Value::unterminated(L"3f2504e0-4f89"), L"3f2504e0-4f89"},
        {"expandable text stays unexpanded", kCryptography, Value::text(L" %SystemRoot% id ", REG_EXPAND_SZ),
         L" %SystemRoot% id "},
        {"not text", kCryptography, Value::number(7), L""},
        {"only in the 32-bit view", L"SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography",
         Value::text(L"32-bit-view"), L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Wiping the tree makes "no key" mean exactly that, even after earlier cases created the
        // key.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE");
        if (!c.key.empty())
            createKey(c.key);
        if (c.value)
            setValue(c.key, L"MachineGuid", *c.value);
        EXPECT_EQ(getMachineGuid(), c.expected);
    }
}

// This runs on the real registry without the fixture. A machine GUID has the 8-4-4-4-12 layout, so
// 36 characters with hyphens at positions 8, 13, 18 and 23.
TEST(MachineGuidOfThisMachineTest, IsAGuid)
{
    const std::wstring guid = getMachineGuid();
    // The failure message narrows each unit to a char, which is enough for hexadecimal text.
    ASSERT_EQ(guid.size(), 36u) << std::string(guid.begin(), guid.end());
    for (std::size_t i = 0; i < guid.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(guid[i], L'-');
        else
            EXPECT_TRUE(std::iswxdigit(guid[i])) << i;
    }
}

// The cases show that a service key named with the leading e is enough on its own. Otherwise an
// entry of the 32-bit list matches only when its Publisher equals the expected text exactly and
// case-sensitively, and its DisplayName contains the driver's name in the same case, with other
// letters around it allowed.
TEST_F(DriverCheckTest, FindsTheServiceKeyOrAMatchingEntryOfThe32BitList)
{
    const struct {
        const char* what;
        std::vector<std::wstring> serviceKeys;
        std::vector<Entry> entries;
        bool expected;
    } cases[] = {
        {"nothing installed", {}, {}, false},
        {"the service key", {L"eWinFsp"}, {}, true},
        {"a service key without the leading e", {L"WinFsp"}, {}, false},
        {"publisher and a name holding the driver's", {}, {{kUninstall32, L"{A1}", kPublisher, kDisplayName}}, true},
        {"publisher in lower case", {}, {{kUninstall32, L"{A1}", Value::text(L"navimatics llc"), kDisplayName}}, false},
        {"publisher with more text", {}, {{kUninstall32, L"{A1}", Value::text(L"Navimatics LLC."), kDisplayName}},
         false},
        {"name in lower case", {}, {{kUninstall32, L"{A1}", kPublisher, Value::text(L"winfsp 2023")}}, false},
        {"no name", {}, {{kUninstall32, L"{A1}", kPublisher, std::nullopt}}, false},
        {"name without the publisher", {}, {{kUninstall32, L"{A1}", std::nullopt, kDisplayName}}, false},
        {"only in the 64-bit list", {}, {{kUninstall64, L"{A1}", kPublisher, kDisplayName}}, false},
        {"expandable text and values without their null",
         {},
         {{kUninstall32, L"{A1}", Value::text(L"Navimatics LLC", REG_EXPAND_SZ), Value::unterminated(L"xWinFspx")}},
         true},
        {"behind other programs, one of them with a name that is not text",
         {},
         {{kUninstall32, L"A", std::nullopt, std::nullopt},
          {kUninstall32, L"B", Value::text(L"Other Maker"), Value::number(1)},
          {kUninstall32, L"C", kPublisher, Value::text(L"Something else")},
          {kUninstall32, L"D", kPublisher, kDisplayName}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both trees are wiped because the service keys live under SYSTEM and the uninstall lists
        // under SOFTWARE.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SYSTEM");
        for (const std::wstring& service : c.serviceKeys)
            createKey(L"SYSTEM\\CurrentControlSet\\Services\\" + service);
        writeEntries(c.entries);
        EXPECT_EQ(isWinFspInstalled(), c.expected);
    }
}

// A publisher that is not text, or a name that is not text once the publisher matches, throws
// RegistryError. The message names the value and the full entry path, and the check stops at the
// first such entry.
TEST_F(DriverCheckTest, ValueThatIsNotTextEndsTheCheckWithAnError)
{
    const struct {
        const char* what;
        std::vector<Entry> entries;
        const wchar_t* valueInError;
        const wchar_t* entryInError;
    } cases[] = {
        {"publisher as a number", {{kUninstall32, L"{B2}", Value::number(1), kDisplayName}}, L"Publisher", L"{B2}"},
        {"publisher as several texts",
         {{kUninstall32, L"{B2}", Value{REG_MULTI_SZ, Value::text(L"Navimatics LLC").data}, kDisplayName}},
         L"Publisher",
         L"{B2}"},
        {"name as a number after the right publisher",
         {{kUninstall32, L"{B2}", kPublisher, Value::number(1)}},
         L"DisplayName",
         L"{B2}"},
        {"the first entry's error ends the check before a later match",
         {{kUninstall32, L"A", Value::number(1), std::nullopt}, {kUninstall32, L"B", kPublisher, kDisplayName}},
         L"Publisher",
         L"A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE");
        writeEntries(c.entries);
        // A call that returns reaches ADD_FAILURE. Any exception that is not a RegistryError
        // escapes the loop and fails the test.
        try {
            isWinFspInstalled();
            ADD_FAILURE() << "no error";
        } catch (const RegistryError& error) {
            EXPECT_EQ(error.message(), L"Invalid data type for '" + std::wstring(c.valueInError)
                                           + L"' in HKEY_LOCAL_MACHINE\\" + kUninstall32 + L'\\'
                                           + c.entryInError);
        }
    }
}
