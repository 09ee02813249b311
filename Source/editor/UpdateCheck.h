#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

/** The update check and the product page, kept apart from the editor so that the version rules and
    the handling of the server's answer can be exercised without a window.

    Threads: fetchLatest() blocks and runs on the check's background thread; everything else is
    message-thread code (the overrides are meant for tests, set before any check starts). */
namespace updates
{

/** The installed plug-in version, as shown in the settings menu. */
juce::String installedVersion();

/** Address of the product page (ends in "/"): the online manual, and the folder of version.json.
    Comes from the build setting TARNEL_PRODUCT_URL; empty disables the manual and update items. */
juce::String productUrl();

/** Replaces the configured address for tests (a local server); an empty override is honoured too.
    resetProductUrl() returns to the build setting. */
void setProductUrlForTests(const juce::String& url);
void resetProductUrl();

/** Replaces the browser launch for tests; the launcher receives the address that would be opened.
    Passing nullptr restores the system browser. */
void setBrowserLauncherForTests(std::function<bool(const juce::URL&)> launcher);

/** Opens the configured product page in the default browser. Never opens any other address: there is
    no parameter, and an address that is not plain http(s) is refused. Returns false if nothing opened. */
bool openProductPage();

/** The address of the version file: the product page followed by "version.json" (empty if unset). */
juce::String versionFileUrl();

/** A version text as one number, major x 1000000 + minor x 1000 + patch. The first three parts between
    "." are read like atoi (leading blanks, sign, digits up to the first other character, none = 0);
    missing parts are 0 and further parts are ignored. */
std::int64_t versionNumber(const juce::String& text);

/** The latest version named by a version file: the text of the member "version" of a top-level JSON
    object. Anything else (not JSON, an array, no such member) gives the empty text. The text comes from
    the network, so control characters are dropped and it is cut to a short length. */
juce::String latestFromResponse(const juce::String& body);

/** Downloads the version file and returns latestFromResponse() of it; empty on any failure (no
    connection, an HTTP error status, an oversized answer). Blocks: background thread only. */
juce::String fetchLatest(const juce::String& address);

/** Runs fetchLatest(address) on a new background thread and hands the answer to onAnswer on the message
    thread. onAnswer must check itself whether its receiver still exists (hold a safe pointer).
    A check in flight keeps the plug-in's code loaded: unloading the library waits for it (the
    connection time-out bounds the wait). */
void launchCheck(const juce::String& address, std::function<void(const juce::String& latest)> onAnswer);

/** Number of checks whose thread is still running (for tests). */
int checksInFlight();

/** What the user is told once the check has an answer. */
struct Outcome
{
    juce::String message;
    bool newer = false; // buttons "Open website" / "Later" instead of "OK"
};

Outcome describe(const juce::String& latest, const juce::String& installed);

} // namespace updates
