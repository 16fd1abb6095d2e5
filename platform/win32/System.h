#pragma once

#include <cstdint>
#include <string>

namespace tessel::win32 {

// The user's roaming application-data folder without a final separator; ""
// when the system does not report it.
std::wstring roamingAppDataFolder();

// The system temporary folder in its long form, ending with "\"; "" when the
// system does not report it.
std::wstring tempPath();

// Free bytes available to the user and total bytes of the drive that holds the
// current folder; -1 each when the system cannot report them.
struct DriveSpace {
    std::int64_t free = -1;
    std::int64_t size = -1;
};
DriveSpace currentDriveSpace();

// The system's type of the drive root of a letter ("E" asks about "E:\"):
// 0 the type cannot be determined, 1 no volume at that root, 2 removable,
// 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk.
unsigned driveType(wchar_t letter);

// The computer name (at most 15 characters); "" when it cannot be read.
std::wstring getComputerNameFromWindows();

// Creates every missing folder of a path ("\" or "/" between names). True when
// the whole path stands as a folder afterwards.
bool forceDirectories(const std::wstring& path);

// Renames the file from to the name to, replacing a file of that name, and
// returns only once the change is on the disk (the system writes it through,
// the folder's entries included). 0 when it is done, else the system's error
// code; the files are then as they were.
unsigned long moveFileWriteThrough(const std::wstring& from, const std::wstring& to);

// Hands a web address or a file to the shell's "open" verb, shown normally.
// True when the shell accepted it.
bool shellOpen(const std::wstring& target);

// Starts the file manager on a folder or a drive root, shown normally. True
// when the shell accepted it.
bool openExplorer(const std::wstring& folder);

} // namespace tessel::win32
