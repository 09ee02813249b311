// Under a bare Xvfb there is no window manager, so the EWMH/ICCCM atoms that JUCE looks up with
// "only if exists" are missing and its first top-level window fails with BadAtom. A window manager
// would create them; here one connection interns them before JUCE opens its display, and stays open
// so that the server does not reset and forget them.

#include <dlfcn.h>

#include <cstdlib>

namespace
{
struct XAtomsForBareServer
{
    XAtomsForBareServer()
    {
        if (std::getenv("DISPLAY") == nullptr)
            return;
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        using OpenDisplay = void* (*)(const char*);
        using InternAtom = unsigned long (*)(void*, const char*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
        if (openDisplay == nullptr || internAtom == nullptr)
            return;
        void* display = openDisplay(nullptr);
        if (display == nullptr)
            return;
        const char* names[] = {"WM_PROTOCOLS",
                               "WM_TAKE_FOCUS",
                               "WM_DELETE_WINDOW",
                               "_NET_WM_PING",
                               "WM_CHANGE_STATE",
                               "WM_STATE",
                               "_NET_WM_WINDOW_TYPE",
                               "_NET_WM_STATE",
                               "_NET_WM_STATE_HIDDEN",
                               "_NET_WM_STATE_FULLSCREEN",
                               "_NET_WM_MOVERESIZE",
                               "_NET_FRAME_EXTENTS",
                               "_NET_WORKAREA",
                               "_MOTIF_WM_HINTS",
                               "_WIN_HINTS",
                               "KWM_WIN_DECORATION",
                               "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
                               "_NET_WM_ALLOWED_ACTIONS",
                               "_NET_WM_WINDOW_TYPE_COMBO",
                               "_NET_WM_WINDOW_TYPE_NORMAL",
                               "_NET_WM_ACTION_MOVE",
                               "_NET_WM_ACTION_RESIZE",
                               "_NET_WM_ACTION_CLOSE",
                               "_NET_WM_ACTION_MINIMIZE",
                               "_NET_WM_ACTION_MAXIMIZE_HORZ",
                               "_NET_WM_ACTION_MAXIMIZE_VERT",
                               "_NET_WM_ACTION_FULLSCREEN",
                               "_NET_WM_STATE_SKIP_TASKBAR",
                               "_NET_WM_STATE_ABOVE",
                               "_NET_WM_ICON",
                               "_NET_WM_PID",
                               "_NET_WM_NAME",
                               "_NET_ACTIVE_WINDOW"};
        for (const char* name : names)
            internAtom(display, name, 0);
        // The connection is deliberately kept for the life of the process.
    }
};

const XAtomsForBareServer xAtoms;
} // namespace
