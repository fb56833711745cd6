#pragma once

#include <string>

// The wind at the aircraft, as the client sets it on its own.
struct Wind
{
    float Direction = 0; // degrees
    float Speed = 0;     // knots
    float Extra = 0;     // carried along; no link uses it
    float Spare = 0;     // always 0

    // Three ":"-separated fields, direction, speed and the extra value, whose keys ("=" included)
    // are 4, 6 and 5 characters long. Any other number of fields gives an all-zero wind; a field
    // too short for its key is reported to the debugger output and leaves it and the later
    // values 0. A null text reads as empty. Never throws.
    static Wind ToWind(const char *text);
    // Reads text up to its first zero byte, like the above.
    static Wind ToWind(const std::string &text) { return ToWind(text.c_str()); }
};

static_assert(sizeof(Wind) == 16);
