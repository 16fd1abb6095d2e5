#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tessel::test {

// Arguments as the probe reports them: each as hexadecimal UTF-16 units on a
// line of its own, then "end".
inline std::string hexLines(const std::vector<std::wstring>& arguments)
{
    std::string lines;
    for (const std::wstring& argument : arguments) {
        for (const wchar_t c : argument) {
            char unit[8];
            std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
            lines += unit;
        }
        lines += '\n';
    }
    return lines + "end\n";
}

} // namespace tessel::test
