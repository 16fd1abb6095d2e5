#pragma once

#include <string>
#include <string_view>

namespace tessel {

// Quotes one argument for a Windows command line so that the system's splitter
// (and the C runtime's) gives it back unchanged: an argument without blanks,
// tabs, line ends or quotes stays as it is; any other is enclosed in quotes,
// each quote is escaped with a backslash, and the backslashes that precede a
// quote or the closing quote are doubled. Not for the program name, which is
// split by other rules and is only ever enclosed in quotes.
std::wstring quoteWindowsArgument(std::wstring_view argument);

} // namespace tessel
