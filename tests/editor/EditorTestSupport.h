#pragma once

// Helpers for the editor tests: pumping JUCE's message queue from a test, finding alert windows, and a
// tiny HTTP server on 127.0.0.1 that serves one canned answer per request.

#include "editor/UpdateCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace juce::detail
{
// JUCE's own message-loop step on Linux (defined in juce_events); the tests are the message thread.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace edtest
{

/** Dispatches messages until done() is true or the deadline passes; returns done(). The deadline only
    bounds a hang: it is generous, so that a slow or busy machine (a sanitizer build, a loaded CI runner)
    still sees the event, and nothing is asserted about how long it took. */
inline bool pumpUntil(const std::function<bool()>& done, int maxMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)maxMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
    }
    return true;
}

/** Dispatches the messages already queued (a button's click, a posted call), then returns. */
inline void flush()
{
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

/** Clicks a button the way a user does: the click is delivered through the message queue. */
inline void click(juce::Button& button)
{
    button.triggerClick();
    flush();
}

/** Clicks a button that opens a menu inside parent (the editor's menus are child windows of the editor)
    and waits until the menu shows; returns the menu's window, or nullptr if none opened. */
inline juce::Component::SafePointer<juce::Component> openMenu(juce::Button& button, juce::Component& parent)
{
    std::vector<juce::Component*> before;
    for (int i = 0; i < parent.getNumChildComponents(); ++i)
        before.push_back(parent.getChildComponent(i));
    juce::Component* menu = nullptr;
    button.triggerClick();
    pumpUntil(
        [&]
        {
            for (int i = 0; i < parent.getNumChildComponents() && menu == nullptr; ++i)
                if (std::find(before.begin(), before.end(), parent.getChildComponent(i)) == before.end())
                    menu = parent.getChildComponent(i);
            return menu != nullptr;
        });
    return menu;
}

/** Dismisses every open menu (as a click elsewhere does) and waits until the given menu's window is gone:
    JUCE deletes it while delivering the menu's result, so its callbacks have run by then. */
inline bool dismissMenus(const juce::Component::SafePointer<juce::Component>& menu)
{
    juce::PopupMenu::dismissAllActiveMenus();
    const bool gone = pumpUntil([&] { return menu == nullptr; });
    flush();
    return gone;
}

/** Dispatches whatever arrives during ms milliseconds. */
inline void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

inline std::vector<juce::AlertWindow*> alertWindows()
{
    std::vector<juce::AlertWindow*> found;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* a = dynamic_cast<juce::AlertWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
            found.push_back(a);
    return found;
}

/** Closes every alert window as if its button with the given return value was pressed. */
inline void closeAlerts(int result = 0)
{
    for (auto* a : alertWindows())
        a->exitModalState(result);
    pumpUntil([] { return alertWindows().empty(); });
}

/** Minimal HTTP/1.1 server on 127.0.0.1 with an ephemeral port. Every request gets the configured
    status and body; with hold() set, answers wait until release(). */
class LocalHttpServer
{
public:
    LocalHttpServer()
    {
        held.signal();
        listener.createListener(0, "127.0.0.1");
        thread = std::thread([this] { serve(); });
    }

    ~LocalHttpServer()
    {
        stopping = true;
        release();
        listener.close();
        thread.join();
    }

    int port() const { return listener.getBoundPort(); }
    juce::String base() const { return "http://127.0.0.1:" + juce::String(port()) + "/"; }

    void setAnswer(int statusCode, const juce::String& body, const juce::String& type = "application/json")
    {
        const juce::ScopedLock sl(lock);
        status = statusCode;
        answer = body;
        contentType = type;
    }

    void hold() { held.reset(); }
    void release() { held.signal(); }

    int requests() const { return served.load(); }
    juce::String lastPath() const
    {
        const juce::ScopedLock sl(lock);
        return path;
    }

private:
    void serve()
    {
        while (!stopping)
        {
            std::unique_ptr<juce::StreamingSocket> client(listener.waitForNextConnection());
            if (client == nullptr || stopping)
                break;

            juce::MemoryOutputStream request;
            char buffer[1024];
            while (!request.toString().contains("\r\n\r\n"))
            {
                if (client->waitUntilReady(true, 5000) != 1)
                    break;
                const int n = client->read(buffer, (int)sizeof(buffer), false);
                if (n <= 0)
                    break;
                request.write(buffer, (size_t)n);
            }

            held.wait(-1);
            if (stopping)
                break;

            juce::String reply;
            {
                const juce::ScopedLock sl(lock);
                path = request.toString()
                           .fromFirstOccurrenceOf(" ", false, false)
                           .upToFirstOccurrenceOf(" ", false, false);
                const auto bytes = answer.toUTF8();
                reply << "HTTP/1.1 " << status << (status == 200 ? " OK" : " Error") << "\r\n"
                      << "Content-Type: " << contentType << "\r\n"
                      << "Content-Length: " << (int)std::strlen(bytes) << "\r\n"
                      << "Connection: close\r\n\r\n"
                      << answer;
            }
            const auto out = reply.toStdString();
            client->write(out.data(), (int)out.size());
            ++served;
        }
    }

    juce::StreamingSocket listener;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<int> served{0};
    juce::WaitableEvent held{true};
    juce::CriticalSection lock;
    int status = 200;
    juce::String answer = "{}";
    juce::String contentType = "application/json";
    juce::String path;
};

// Replaces the web browser while alive and records every address the editor asks it to open.
struct BrowserSpy
{
    BrowserSpy()
    {
        updates::setBrowserLauncherForTests(
            [this](const juce::URL& url)
            {
                opened.add(url.toString(true));
                return true;
            });
    }
    ~BrowserSpy() { updates::setBrowserLauncherForTests(nullptr); }
    juce::StringArray opened;
};

} // namespace edtest
