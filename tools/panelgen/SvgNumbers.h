#pragma once

#include <cstdio>
#include <string>

namespace panelgen
{

// A number as SVG text: at most four decimals, no trailing zeros, no "-0". The program never
// changes the C locale, so the decimal point is always a full stop.
inline std::string number (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.4f", value);
    std::string s (text);

    if (s.find ('.') != std::string::npos)
    {
        while (s.back() == '0')
            s.pop_back();

        if (s.back() == '.')
            s.pop_back();
    }

    if (s == "-0")
        s = "0";

    return s;
}

} // namespace panelgen
