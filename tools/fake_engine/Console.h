#pragma once

#include <QByteArray>
#include <QString>

// The engine's console: every write goes out at once, unbuffered.
namespace console {

void writeRaw(const QByteArray& bytes);
void writeLine(const QString& text);
// The line with the engine's date-time prefix, e.g. "2026/12/12 10:00:00 <text>".
void writeStamped(const QString& text);
// The engine's service lines.
void writeStarted();
void writeStopped();
void writeIdle();
// Prints "ERROR : <reason>" and ends the process with the code.
[[noreturn]] void fail(int exitCode, const QString& reason);

} // namespace console
