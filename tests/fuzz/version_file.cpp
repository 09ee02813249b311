// Fuzz target: the update server's answer, as the update check reads it once downloaded. It comes from the
// network, so whatever it holds, reading it ends without exhausting the stack, names at most a short
// one-line version, and the message shown for it stays short.
#include "editor/UpdateCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
void require(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "version file fuzz: %s\n", what);
        std::abort();
    }
}

// Arrays and objects nested in one another, counting the outermost.
int nesting(const juce::var& v)
{
    int inner = 0;
    if (const auto* items = v.getArray())
    {
        for (const auto& item : *items)
            inner = std::max(inner, nesting(item));
        return inner + 1;
    }
    if (const auto* object = v.getDynamicObject())
    {
        for (const auto& member : object->getProperties())
            inner = std::max(inner, nesting(member.value));
        return inner + 1;
    }
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The download refuses anything longer.
    if (size > 64 * 1024)
        return -1;
    const juce::MemoryBlock body(data, size);
    const auto latest = updates::latestFromResponse(body.toString());

    // 32 characters and an ellipsis at most, none of them a control character.
    require(latest.length() <= 35, "a version longer than its limit");
    for (auto p = latest.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        require(c >= 0x20 && c != 0x7f, "a control character in the version");
    }
    require(latest == latest.trim(), "a version with blanks around it");

    // The check refuses an answer nested deeper than 32 levels, before the recursive parser sees it: a
    // real answer is flat, and a hostile one must not exhaust the check thread's stack. These inputs are
    // too short to do that here, so parse them again and see that no deeper one got through.
    juce::var parsed;
    if (latest.isNotEmpty() && juce::JSON::parse(body.toString(), parsed).wasOk())
        require(nesting(parsed) <= 32, "an answer nested deeper than the limit was read");

    const auto installed = updates::installedVersion();
    const auto outcome = updates::describe(latest, installed);
    require(outcome.message.isNotEmpty(), "no message for an answer");
    require(outcome.message.length() <= latest.length() + installed.length() + 40, "a message too long");
    require(!outcome.newer || latest.isNotEmpty(), "a newer version that has no name");
    return 0;
}
