#pragma once

// Makes Qt's debug and info messages trace texts: "debug: " lines on standard error. The
// program's own category ("halvane") prints what its logging rules let through, and
// HALVANE_DEBUG_OUTPUT=1 turns its debug and info on; other categories print only with
// HALVANE_DEBUG_OUTPUT=1 (platform::writeTrace). Warnings and worse keep Qt's own handling.
// Call once, first thing in a program's main.
void installTraceOutput();
