#pragma once

#include <stdexcept>
#include <string>

namespace tessel::win32 {

// A registry value that the caller needs as text holds another type. The check
// that met it ends; the message names the value and its key.
class RegistryError : public std::runtime_error {
public:
    explicit RegistryError(std::wstring message);
    const std::wstring& message() const { return m_message; }

private:
    std::wstring m_message;
};

// The machine's installation identifier: the text of "MachineGuid" under
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography in the 64-bit view of the
// registry, unchanged. "" when the key does not open, the value is missing or
// it holds no text.
std::wstring getMachineGuid();

// True when the file-system driver's service key opens, or when an entry of the
// 32-bit uninstall list names the driver's publisher and the driver. Entries are
// looked at in the registry's order; one that does not open is passed over.
// Throws RegistryError when an entry's "Publisher", or the "DisplayName" of an
// entry whose publisher matched, is not text.
bool isWinFspInstalled();

} // namespace tessel::win32
