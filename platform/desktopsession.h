#pragma once

#include <string>

namespace platform {

// The folder that plays the desktop session: $HALVANE_DESKTOP when set, else
// ${XDG_RUNTIME_DIR:-/tmp}/halvane-desktop-<uid>. Created (mode 0700) on first use. The
// variable is read on every call, so a test may switch sessions. Thread safe.
std::string desktopFolder();

// The same path without making anything: for those who only look for what is there (a sender
// connecting to a window, a receiver resolving an atom), once per exchange. Thread safe.
std::string desktopFolderPath();

// desktopFolder()/name, created (mode 0700) when missing. Thread safe.
std::string desktopSubfolder(const std::string &name);

} // namespace platform
