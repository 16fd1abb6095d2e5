/*
 * Reads text values from the 64-bit view of HKEY_LOCAL_MACHINE through a small key wrapper that
 * closes its handle when it goes. The machine identifier reads one value and turns every failure
 * into empty text. The driver check first tries the driver's service key. It then walks the
 * uninstall list, reading each entry's publisher and then its display name through requireString,
 * which turns a value of another type into a RegistryError.
 */
#include "Registry.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <utility>
#include <vector>

namespace tessel::win32 {

namespace {

constexpr wchar_t kCryptographyKey[] = L"SOFTWARE\\Microsoft\\Cryptography";
constexpr wchar_t kDriverServiceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\eWinFsp";
// The 32-bit uninstall list is named by its full path, so the 64-bit view opened by Key still
// reaches it.
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kDriverPublisher[] = L"Navimatics LLC";
constexpr wchar_t kDriverName[] = L"WinFsp";

// Keeps ASCII characters and puts '?' for every other one, so what() gets plain bytes while
// message() keeps the wide text; L"ä" becomes "?".
std::string narrow(const std::wstring& text)
{
    std::string result;
    result.reserve(text.size());
    for (const wchar_t c : text)
        result += c < 0x80 ? static_cast<char>(c) : '?';
    return result;
}

// A key of HKEY_LOCAL_MACHINE opened for reading in the 64-bit view, closed
// when it goes.
class Key {
public:
    explicit Key(const std::wstring& path)
    {
        // A failed open leaves the key null, which operator bool reports. KEY_WOW64_64KEY makes a
        // 32-bit build see the same keys as a 64-bit one.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &m_key) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    explicit operator bool() const { return m_key != nullptr; }

    // The names of the key's sub-keys in the order the registry lists them.
    std::vector<std::wstring> subKeyNames() const
    {
        std::vector<std::wstring> names;
        DWORD longest = 0;
        // The longest sub-key name is reported without its terminating null, hence the +1 below;
        // when the query fails, 255 characters is assumed.
        if (RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr)
            != ERROR_SUCCESS)
            longest = 255;
        std::vector<wchar_t> name(longest + 1);
        for (DWORD index = 0;;) {
            DWORD length = static_cast<DWORD>(name.size());
            const LSTATUS status =
                RegEnumKeyExW(m_key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
            // The buffer was too small, for example because a longer name appeared since the
            // query, so it is doubled and the same index is tried again.
            if (status == ERROR_MORE_DATA) {
                name.resize(name.size() * 2);
                continue;
            }
            // Ends at the list's end and also on any other error, returning the names read so far.
            if (status != ERROR_SUCCESS)
                break;
            names.emplace_back(name.data(), length);
            ++index;
        }
        return names;
    }

    enum class Read { Missing, Text, NotText };

    // Reads a value as text, up to its first null character. A value that does
    // not exist, or that cannot be read, counts as missing.
    std::pair<Read, std::wstring> readString(const wchar_t* valueName) const
    {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(m_key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return {Read::Missing, {}};
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return {Read::NotText, {}};
        std::vector<BYTE> data;
        LSTATUS status;
        do {
            // Adds room for one more wide zero, so text stored without its terminator still ends.
            // A value that grew between the calls reports more data, and the loop grows the buffer
            // again.
            data.resize(size + sizeof(wchar_t));
            size = static_cast<DWORD>(data.size());
            status = RegQueryValueExW(m_key, valueName, nullptr, &type, data.data(), &size);
        } while (status == ERROR_MORE_DATA);
        if (status != ERROR_SUCCESS)
            return {Read::Missing, {}};
        // The type is checked again because the value may have been rewritten between the two
        // queries.
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return {Read::NotText, {}};
        // size now holds the bytes read, and an odd last byte is dropped. For "ab" stored with its
        // null, size is 6, text gets 3 characters, and wcslen cuts it to 2.
        std::wstring text(size / sizeof(wchar_t), L'\0');
        std::copy_n(data.data(), text.size() * sizeof(wchar_t), reinterpret_cast<BYTE*>(text.data()));
        text.resize(std::wcslen(text.c_str()));
        return {Read::Text, text};
    }

private:
    HKEY m_key = nullptr;
};

// The text of a value that must hold text; nothing when it is missing.
std::optional<std::wstring> requireString(const Key& key, const std::wstring& keyPath, const wchar_t* valueName)
{
    auto [read, text] = key.readString(valueName);
    if (read == Key::Read::NotText)
        throw RegistryError(L"Invalid data type for '" + std::wstring(valueName)
                            + L"' in HKEY_LOCAL_MACHINE\\" + keyPath);
    if (read == Key::Read::Missing)
        return std::nullopt;
    return text;
}

} // namespace

RegistryError::RegistryError(std::wstring message)
    : std::runtime_error(narrow(message)), m_message(std::move(message))
{
}

std::wstring getMachineGuid()
{
    const Key key(kCryptographyKey);
    if (!key)
        return {};
    // Here a value of another type gives empty text rather than an error.
    auto [read, text] = key.readString(L"MachineGuid");
    return read == Key::Read::Text ? text : std::wstring();
}

bool isWinFspInstalled()
{
    // The service key opening is enough, whatever it holds.
    if (Key(kDriverServiceKey))
        return true;

    std::vector<std::wstring> entries;
    {
        const Key list(kUninstallKey);
        if (!list)
            return false;
        entries = list.subKeyNames();
    }
    for (const std::wstring& name : entries) {
        const std::wstring path = std::wstring(kUninstallKey) + L'\\' + name;
        const Key entry(path);
        if (!entry)
            continue;
        // Every entry that opens has its publisher type-checked, so a non-text publisher throws
        // even when a later entry would have matched.
        const std::optional<std::wstring> publisher = requireString(entry, path, L"Publisher");
        if (!publisher || *publisher != kDriverPublisher)
            continue;
        // The display name only needs to contain the driver's name, compared case-sensitively; a
        // missing one skips the entry.
        const std::optional<std::wstring> displayName = requireString(entry, path, L"DisplayName");
        if (displayName && displayName->find(kDriverName) != std::wstring::npos)
            return true;
    }
    return false;
}

} // namespace tessel::win32
