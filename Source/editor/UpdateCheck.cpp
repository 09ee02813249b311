#include "editor/UpdateCheck.h"
#include "text/TextChecks.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace updates
{
namespace
{
// A version file is a few bytes; anything much larger is not one, and must not fill memory.
constexpr size_t maxResponseBytes = 64 * 1024;
constexpr int maxVersionChars = 32;
// Without a limit a stalled server would keep the check's thread alive indefinitely.
constexpr int connectionTimeoutMs = 10000;

// Checks run on detached threads. When a host unloads the plug-in while one is still waiting for the
// server, the thread would return into unloaded code; the library's static teardown waits for them.
struct ChecksInFlight
{
    std::atomic<int> count{0};

    ~ChecksInFlight()
    {
        for (int i = 0; i < 1500 && count.load() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

ChecksInFlight& inFlight()
{
    static ChecksInFlight checks;
    return checks;
}

std::optional<juce::String>& urlOverride()
{
    static std::optional<juce::String> value;
    return value;
}

std::function<bool(const juce::URL&)>& launcherOverride()
{
    static std::function<bool(const juce::URL&)> launcher;
    return launcher;
}

bool isWebAddress(const juce::String& address)
{
    return (address.startsWithIgnoreCase("https://") || address.startsWithIgnoreCase("http://")) &&
           juce::URL(address).isWellFormed();
}

// The JSON parser recurses once per nesting level, so a hostile answer of many thousands of "[" would
// exhaust the stack. A version file is flat; anything nested deeper than this is not one.
constexpr int maxJsonDepth = 32;
// The parser also adds up a number's digits in a 64-bit integer and its exponent in an int, unchecked:
// longer runs overflow. A version file has no such numbers.
constexpr int maxNumberDigits = 18, maxExponentDigits = 4;

// The parser keeps an object's members by name. A name given twice makes it compare the two values, and
// comparing a text with a number converts the text with readers that overflow on digits no limit here
// sees (inside a text). A version file names each member once, plainly: a name given twice in one object,
// or one with an escape (which the parser would decode into another name), is refused.
class MemberNames
{
public:
    void open(bool object) { levels.push_back({object, {}}); }
    void close()
    {
        if (!levels.empty())
            levels.pop_back();
    }
    /** A text followed by ':' inside an object is a member's name; false if it may not be one. */
    bool accept(const juce::String& name, bool escaped)
    {
        if (levels.empty() || !levels.back().object)
            return true; // not a name: the parser stops there
        return !escaped && levels.back().names.insert(name).second;
    }

private:
    struct Level
    {
        bool object;
        std::set<juce::String> names;
    };
    std::vector<Level> levels;
};

// A run of digits outside a text, from its first digit c: whether it is longer than the parser can add
// up. An exponent's leading zeros add nothing to it. Leaves c the run's last digit and p after it.
bool digitRunTooLong(juce::CharPointer_UTF8& p, juce::juce_wchar& c, juce::juce_wchar previous,
                     juce::juce_wchar beforePrevious)
{
    const bool exponent =
        previous == 'e' || previous == 'E' ||
        ((previous == '+' || previous == '-') && (beforePrevious == 'e' || beforePrevious == 'E'));
    for (int digits = 0;; c = p.getAndAdvance())
    {
        if (digits > 0 || c != '0' || !exponent)
            ++digits;
        if (digits > (exponent ? maxExponentDigits : maxNumberDigits))
            return true;
        if (!juce::CharacterFunctions::isDigit(*p))
            return false;
    }
}

// True for an answer the JSON parser must not see: malformed, nested too deep, with a number too long
// for it, or with a member named twice.
// Reads the text as the parser does, so that nothing it parses can hide from the limits.
bool unsafeToParse(const juce::String& body)
{
    // A text made from malformed UTF-8 may keep it: the parser's blank skipping then steps over bytes that
    // its reading of characters takes one by one, so the two would not agree on where a text begins.
    if (!TextChecks::isValidUtf8(reinterpret_cast<const unsigned char*>(body.toRawUTF8()),
                                 static_cast<int>(body.getNumBytesAsUTF8())))
        return true;
    int depth = 0;
    bool escaped = false, textEscaped = false;
    juce::juce_wchar quote = 0; // inside a text: its quote, double or single as the parser takes them
    juce::juce_wchar previous = 0, beforePrevious = 0, lastNonBlank = 0;
    auto textStart = body.getCharPointer();
    juce::String text; // the last text, as written
    MemberNames names;
    for (auto p = body.getCharPointer(); !p.isEmpty();)
    {
        const auto at = p;
        auto c = p.getAndAdvance();
        const bool blank = juce::CharacterFunctions::isWhitespace(c);
        // After a minus sign the parser takes the next character other than a blank as a number's first
        // digit, whatever it is, worth its code less '0' (up to a million, so no count of digits bounds
        // the number), and a quote there starts no text: only a digit may follow.
        if (quote == 0 && lastNonBlank == '-' && !blank && !juce::CharacterFunctions::isDigit(c))
            return true;
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = textEscaped = true;
            else if (c == quote)
            {
                quote = 0;
                text = juce::String(textStart, at);
            }
        }
        else if (juce::CharacterFunctions::isDigit(c))
        {
            if (digitRunTooLong(p, c, previous, beforePrevious))
                return true;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
            textStart = p;
            textEscaped = false;
        }
        else if (c == ':' && (lastNonBlank == '"' || lastNonBlank == '\''))
        {
            if (!names.accept(text, textEscaped))
                return true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonDepth)
                return true;
            names.open(c == '{');
        }
        else if (c == ']' || c == '}')
        {
            --depth;
            names.close();
        }
        beforePrevious = previous;
        previous = c;
        if (!blank)
            lastNonBlank = c;
    }
    // A minus sign last: the parser would take the text's end as a digit and read on past it.
    return quote == 0 && lastNonBlank == '-';
}

// atoi: leading blanks, an optional sign, then digits up to the first other character. Saturates
// instead of overflowing on absurdly long digit runs.
std::int64_t leadingInteger(const juce::String& part)
{
    auto p = part.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');
    std::int64_t value = 0;
    while (juce::CharacterFunctions::isDigit(*p))
    {
        value = std::min<std::int64_t>(value * 10 + (p.getAndAdvance() - '0'), 1000000000);
    }
    return negative ? -value : value;
}
} // namespace

juce::String installedVersion()
{
    return TARNEL_VERSION_STRING;
}

juce::String productUrl()
{
    if (urlOverride().has_value())
        return *urlOverride();
    return TARNEL_PRODUCT_URL;
}

void setProductUrlForTests(const juce::String& url)
{
    urlOverride() = url;
}

void resetProductUrl()
{
    urlOverride().reset();
}

void setBrowserLauncherForTests(std::function<bool(const juce::URL&)> launcher)
{
    launcherOverride() = std::move(launcher);
}

bool openProductPage()
{
    const auto address = productUrl();
    if (!isWebAddress(address))
        return false;
    const juce::URL url(address);
    if (launcherOverride())
        return launcherOverride()(url);
    return url.launchInDefaultBrowser();
}

juce::String versionFileUrl()
{
    const auto address = productUrl();
    return address.isEmpty() ? juce::String() : address + "version.json";
}

std::int64_t versionNumber(const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens(text, ".", "");
    std::int64_t number[3] = {0, 0, 0};
    for (int i = 0; i < 3 && i < parts.size(); ++i)
        number[i] = leadingInteger(parts[i]);
    return number[0] * 1000000 + number[1] * 1000 + number[2];
}

juce::String latestFromResponse(const juce::String& body)
{
    juce::var parsed;
    if (unsafeToParse(body) || juce::JSON::parse(body, parsed).failed())
        return {};
    auto* object = parsed.getDynamicObject();
    if (object == nullptr || !object->hasProperty("version"))
        return {};

    const auto raw = object->getProperty("version").toString();
    juce::String clean;
    for (auto p = raw.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c >= 0x20 && c != 0x7f)
            clean += juce::String::charToString(c);
    }
    clean = clean.trim();
    if (clean.length() > maxVersionChars)
        clean = clean.substring(0, maxVersionChars) + "...";
    return clean;
}

juce::String fetchLatest(const juce::String& address)
{
    if (!isWebAddress(address))
        return {};

    int status = 0;
    const auto options = juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs(connectionTimeoutMs)
                             .withNumRedirectsToFollow(5)
                             .withStatusCode(&status);
    const auto stream = juce::URL(address).createInputStream(options);
    if (stream == nullptr || status < 200 || status > 299)
        return {};

    juce::MemoryBlock data;
    stream->readIntoMemoryBlock(data, (ssize_t)maxResponseBytes + 1);
    if (data.getSize() > maxResponseBytes)
        return {};
    return latestFromResponse(data.toString());
}

void launchCheck(const juce::String& address, std::function<void(const juce::String& latest)> onAnswer)
{
    auto& checks = inFlight();
    ++checks.count;
    const bool launched = juce::Thread::launch(
        [address, onAnswer = std::move(onAnswer), &checks]() mutable
        {
            const auto latest = fetchLatest(address);
            juce::MessageManager::callAsync([latest, onAnswer = std::move(onAnswer)] { onAnswer(latest); });
            --checks.count;
        });
    if (!launched)
        --checks.count;
}

int checksInFlight()
{
    return inFlight().count.load();
}

Outcome describe(const juce::String& latest, const juce::String& installed)
{
    if (latest.isEmpty())
        return {"Could not reach the update server.", false};
    if (versionNumber(latest) > versionNumber(installed))
        return {"Version " + latest + " is available. You have " + installed + ".", true};
    return {"You are up to date (" + installed + ").", false};
}

} // namespace updates
