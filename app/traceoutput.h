#pragma once

// Makes Qt's debug and info messages trace texts (platform::writeTrace): silent unless
// HALVANE_DEBUG_OUTPUT is 1, then "debug: " lines on standard error. Warnings and worse keep
// Qt's own handling. Call once, first thing in a program's main.
void installTraceOutput();
