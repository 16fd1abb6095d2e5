#pragma once

#include <QByteArray>
#include <QString>

// The engine's console: every write goes out at once, unbuffered. A write to
// an output without a reader ends the engine by SIGPIPE.
namespace console {

void writeRaw(const QByteArray& bytes);
void writeLine(const QString& text);
// The line with the engine's date-time prefix, e.g. "2026/12/12 10:00:00 <text>".
void writeStamped(const QString& text);
// The engine's service lines; a stop writes one line when it begins and the
// stopped line when it ends.
void writeStarted();
void writeStopping();
void writeStopped();
void writeIdle();
// Prints "ERROR : <reason>" and ends the process with the code.
[[noreturn]] void fail(int exitCode, const QString& reason);

} // namespace console
