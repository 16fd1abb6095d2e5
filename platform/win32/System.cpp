/*
 * Wraps system calls for folders, drive space, the computer name, renames and shell launches. Each
 * returns empty text, -1, false or an error code instead of failing. Calls that fill a buffer are
 * first asked for the size they need and are asked again while the answer grows.
 */
#include "System.h"

#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <limits>
#include <vector>

namespace tessel::win32 {

namespace {

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool isFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Clamps to the largest int64_t so a huge unsigned count never turns negative.
std::int64_t toSigned(ULONGLONG bytes)
{
    constexpr auto largest = static_cast<ULONGLONG>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(bytes > largest ? largest : bytes);
}

// The long form of a path; the path itself when it has none (for example
// because it does not exist).
std::wstring longPathName(const std::wstring& path)
{
    DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
    // A return below the buffer's size is the copied length. Otherwise it is the size now needed,
    // and the loop asks again; 0 gives up and keeps the path.
    while (needed > 0) {
        std::wstring result(needed, L'\0');
        const DWORD length = GetLongPathNameW(path.c_str(), result.data(), needed);
        if (length == 0)
            break;
        if (length < needed) {
            result.resize(length);
            return result;
        }
        needed = length;
    }
    return path;
}

bool shellExecute(const wchar_t* verb, const wchar_t* file, const wchar_t* parameters)
{
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, verb, file, parameters, L"", SW_SHOWNORMAL));
    // The shell reports success with a value above 32; lower values are error codes.
    return result > 32;
}

} // namespace

std::wstring roamingAppDataFolder()
{
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path)) && path)
        folder = path;
    // The returned path is freed whatever the call's outcome.
    CoTaskMemFree(path);
    // Trailing separators are dropped, but a root keeps its own: "C:\Users\a\" becomes
    // "C:\Users\a", while "C:\" stays.
    while (folder.size() > 3 && isSeparator(folder.back()))
        folder.pop_back();
    return folder;
}

std::wstring tempPath()
{
    DWORD needed = GetTempPathW(0, nullptr);
    std::wstring path;
    while (needed > 0) {
        path.assign(needed, L'\0');
        const DWORD length = GetTempPathW(needed, path.data());
        if (length == 0)
            return {};
        if (length < needed) {
            path.resize(length);
            break;
        }
        // The folder's text grew since the size was asked, so the loop asks again with a larger
        // buffer.
        needed = length + 1;
    }
    if (path.empty())
        return {};
    path = longPathName(path);
    if (!isSeparator(path.back()))
        path += L'\\';
    return path;
}

DriveSpace currentDriveSpace()
{
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    // A null directory asks about the drive of the current folder; on failure both values stay -1.
    if (!GetDiskFreeSpaceExW(nullptr, &available, &total, nullptr))
        return {};
    return {toSigned(available.QuadPart), toSigned(total.QuadPart)};
}

unsigned driveType(wchar_t letter)
{
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    return GetDriveTypeW(root);
}

std::wstring getComputerNameFromWindows()
{
    wchar_t name[16] = {};
    DWORD size = 16;
    // size receives the characters copied, without the null; a longer name counts as unreadable.
    if (!GetComputerNameW(name, &size) || size > 15)
        return {};
    return std::wstring(name, size);
}

bool forceDirectories(const std::wstring& path)
{
    std::wstring folder = path;
    while (!folder.empty() && isSeparator(folder.back()))
        folder.pop_back();
    if (folder.empty())
        return false;
    if (isFolder(folder))
        return true;

    const std::size_t cut = folder.find_last_of(L"\\/");
    // Parents are made first, recursively. cut > 0 stops at a leading separator, so "\a" does not
    // recurse on an empty path.
    if (cut != std::wstring::npos && cut > 0 && !forceDirectories(folder.substr(0, cut)))
        return false;
    // A failed create still counts when the folder is there afterwards, for example when another
    // process made it in between.
    return CreateDirectoryW(folder.c_str(), nullptr) || isFolder(folder);
}

unsigned long moveFileWriteThrough(const std::wstring& from, const std::wstring& to)
{
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return GetLastError();
}

bool shellOpen(const std::wstring& target)
{
    return shellExecute(L"open", target.c_str(), L"");
}

bool openExplorer(const std::wstring& folder)
{
    // Quoted so that a folder with spaces reaches the file manager as one argument.
    const std::wstring parameter = L"\"" + folder + L"\"";
    return shellExecute(nullptr, L"explorer.exe", parameter.c_str());
}

} // namespace tessel::win32
