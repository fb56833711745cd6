#include "windowlookup.h"

#include "widetext.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Xlib has a single error handler for the whole process. Windows can vanish while we walk
// them, so errors on the calling thread's own lookup connection are ignored; errors on any
// other connection go to whatever handler was installed before ours.
thread_local Display *lookupDisplay = nullptr;
std::atomic<XErrorHandler> previousHandler{nullptr};
std::mutex handlerMutex;
int handlerUsers = 0;

int ignoreLookupErrors(Display *display, XErrorEvent *event)
{
    if (display == lookupDisplay)
        return 0;
    const XErrorHandler previous = previousHandler.load();
    return previous ? previous(display, event) : 0;
}

// One connection per call, so concurrent lookups share nothing but the error handler, which
// stays installed until the last of them is done.
class LookupConnection
{
public:
    LookupConnection()
    {
        static std::once_flag threadsInitialised;
        std::call_once(threadsInitialised, [] { XInitThreads(); });

        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        std::lock_guard<std::mutex> lock(handlerMutex);
        if (handlerUsers++ == 0)
            previousHandler = XSetErrorHandler(ignoreLookupErrors);
        lookupDisplay = m_display;
    }

    ~LookupConnection()
    {
        if (!m_display)
            return;
        XCloseDisplay(m_display);
        lookupDisplay = nullptr;
        std::lock_guard<std::mutex> lock(handlerMutex);
        if (--handlerUsers == 0) {
            const XErrorHandler current = XSetErrorHandler(previousHandler.load());
            // Someone installed a handler of their own meanwhile; that one stays.
            if (current != ignoreLookupErrors)
                XSetErrorHandler(current);
        }
    }

    LookupConnection(const LookupConnection &) = delete;
    LookupConnection &operator=(const LookupConnection &) = delete;

    Display *display() const { return m_display; }

private:
    Display *m_display = nullptr;
};

struct Property
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    std::unique_ptr<unsigned char, decltype(&XFree)> data{nullptr, XFree};
};

// The whole property, however long; the server sends only what there is.
Property readProperty(Display *display, Window window, Atom property, Atom type)
{
    Property result;
    unsigned long bytesAfter = 0;
    unsigned char *data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 0x7fffffff, False, type,
                                          &result.type, &result.format, &result.count, &bytesAfter,
                                          &data);
    result.data.reset(data);
    if (status != Success || !data)
        return Property();
    return result;
}

std::optional<std::string> readText(Display *display, Window window, Atom property, Atom *type)
{
    const Property text = readProperty(display, window, property, AnyPropertyType);
    if (text.type == None || text.format != 8)
        return std::nullopt;
    *type = text.type;
    return std::string(reinterpret_cast<const char *>(text.data.get()), text.count);
}

std::string latin1ToUtf8(const std::string &text)
{
    std::wstring wide;
    for (const char c : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return platform::wideToUtf8(wide);
}

struct Atoms
{
    Atom netWmName;
    Atom utf8String;
};

std::optional<std::string> windowTitle(Display *display, Window window, const Atoms &atoms)
{
    Atom type = None;
    if (atoms.netWmName != None) {
        auto title = readText(display, window, atoms.netWmName, &type);
        if (title && type == atoms.utf8String)
            return title;
    }
    auto title = readText(display, window, XA_WM_NAME, &type);
    if (!title || type == atoms.utf8String)
        return title;
    // STRING is Latin-1. Compound text is read the same way, which is exact as long as it
    // does not switch character sets.
    return latin1ToUtf8(*title);
}

std::vector<Window> clientList(Display *display, Window root)
{
    const Atom atom = XInternAtom(display, "_NET_CLIENT_LIST", True);
    if (atom == None)
        return {};
    const Property list = readProperty(display, root, atom, XA_WINDOW);
    if (list.type != XA_WINDOW || list.format != 32)
        return {};
    // Xlib hands out 32-bit items as longs.
    const auto *windows = reinterpret_cast<const Window *>(list.data.get());
    return std::vector<Window>(windows, windows + list.count);
}

// Topmost first, as the first match is the one a user would see.
std::vector<Window> children(Display *display, Window parent)
{
    Window root = None;
    Window parentOut = None;
    Window *list = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &list, &count))
        return {};
    std::vector<Window> result(list, list + count);
    if (list)
        XFree(list);
    std::reverse(result.begin(), result.end());
    return result;
}

HWND toHandle(Window window)
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

HWND findByTitle(Display *display, const std::string &title)
{
    const Atoms atoms{XInternAtom(display, "_NET_WM_NAME", True),
                      XInternAtom(display, "UTF8_STRING", True)};
    const Window root = DefaultRootWindow(display);
    std::unordered_set<Window> seen;
    const auto matches = [&](Window window) {
        return seen.insert(window).second && windowTitle(display, window, atoms) == title;
    };

    for (const Window window : clientList(display, root)) {
        if (matches(window))
            return toHandle(window);
    }
    for (const Window topLevel : children(display, root)) {
        if (matches(topLevel))
            return toHandle(topLevel);
        // A reparenting window manager puts the client window inside a frame of its own.
        for (const Window inner : children(display, topLevel)) {
            if (matches(inner))
                return toHandle(inner);
        }
    }
    return nullptr;
}

} // namespace

HWND FindWindowW(const wchar_t *className, const wchar_t *windowName)
{
    // Lookup by window class comes with the window class stand-in; until then it finds nothing.
    if (className || !windowName)
        return nullptr;
    const std::string title = platform::wideToUtf8(windowName);
    LookupConnection connection;
    if (!connection.display())
        return nullptr;
    return findByTitle(connection.display(), title);
}
