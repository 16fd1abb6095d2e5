#pragma once

#include <QString>

namespace tessel {

// The text with the letters A to Z in lower case and nothing else changed.
QString lowerAZ(const QString& text);
// The text with the letters a to z in upper case and nothing else changed.
QString upperAZ(const QString& text);
// The text without the characters with codes 0 to 32 at either end.
QString trimControls(const QString& text);
// The text, cut at maxLength characters with an ellipsis when longer; a pair
// of surrogates is not cut in two.
QString shortened(const QString& text, qsizetype maxLength);
// The text on one line, as it shows: control characters (line breaks among
// them), the line and paragraph separators and the invisible format
// characters (direction controls, zero-width characters) become one blank
// each, so that a text from outside can neither add lines of its own nor hide
// or reorder what follows it.
QString oneLine(const QString& text);

} // namespace tessel
