#pragma once

// How much a log line matters. The log signals carry it as an int; a receiver drops lines below
// its lowest level, and the window colours warnings and errors.
namespace LogLevel {
constexpr int Trace = 0;
constexpr int Info = 1;
constexpr int Warning = 2;
constexpr int Error = 3;
} // namespace LogLevel
