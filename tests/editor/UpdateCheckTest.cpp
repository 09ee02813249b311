#include "editor/UpdateCheck.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using edtest::BrowserSpy;

// The address outlives a test, so the destructor resets it even when a failed ASSERT returns
// early. No previous address is stored: the end of an inner override would also undo an outer one.
struct UrlOverride
{
    explicit UrlOverride(const juce::String& url) { updates::setProductUrlForTests(url); }
    ~UrlOverride() { updates::resetProductUrl(); }
};

} // namespace

TEST(UpdateCheck, InstalledVersionIsTheBuildVersion)
{
    // The literal has to follow the build version, and so do the messages in
    // FetchesFromARealServer, which compare against installedVersion().
    EXPECT_EQ(updates::installedVersion(), "1.2.0");
}

TEST(UpdateCheck, VersionNumbersCompareNumericallyPartByPart)
{
    struct Case
    {
        const char* text;
        std::int64_t number;
    };
    // The number is major * 1000000 + minor * 1000 + patch, so 1.10.0 gives 1010000 and ranks
    // above 1.2.0 at 1002000, which a text comparison would reverse. Missing or empty parts count
    // as 0, a fourth is ignored, and a part starting with a letter is 0, so v1.3.0 gives 3000. A
    // huge part is capped at 1000000000, which keeps the product within 64 bits.
    const Case cases[] = {
        {"1.2.0", 1002000},
        {"1.10.0", 1010000},
        {"2", 2000000},
        {"1.2", 1002000},
        {"1.2.0.9", 1002000},
        {"v1.3.0", 3000},
        {" 1.3", 1003000},
        {"1.2.3-beta", 1002003},
        {"", 0},
        {"-1.0.0", -1000000},
        {"+2.0.1", 2000001},
        {"1..5", 1000005},
        {"99999999999999999999.0.0", 1000000000LL * 1000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updates::versionNumber(c.text), c.number) << c.text;
}

TEST(UpdateCheck, OutcomeMessagesForEachAnswer)
{
    struct Case
    {
        const char* latest;
        const char* message;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.0", "You are up to date (1.2.0).", false},
        {"1.10.0", "Version 1.10.0 is available. You have 1.2.0.", true},
        {"2", "Version 2 is available. You have 1.2.0.", true},
        {"1.2", "You are up to date (1.2.0).", false},
        {"1.2.0.9", "You are up to date (1.2.0).", false},
        {"v9.0.0", "You are up to date (1.2.0).", false},
        {"1.1.99", "You are up to date (1.2.0).", false},
        {"", "Could not reach the update server.", false},
    };
    for (const auto& c : cases)
    {
        const auto outcome = updates::describe(c.latest, "1.2.0");
        EXPECT_EQ(outcome.message, c.message) << c.latest;
        EXPECT_EQ(outcome.newer, c.newer) << c.latest;
    }
}

TEST(UpdateCheck, ResponseHandlingAcceptsOnlyAnObjectWithVersion)
{
    struct Case
    {
        const char* body;
        const char* latest;
    };
    // The version must sit in a top-level object, so an array around a valid object gives nothing.
    // A numeric version is turned into text, and blanks and control characters around the version
    // are dropped.
    const Case cases[] = {
        {R"({"version": "1.3.0"})", "1.3.0"},
        {R"({"name": "Tarnel", "version": "2.0.0", "url": "https://elsewhere.example/"})", "2.0.0"},
        {R"({"version": 2})", "2"},
        {R"(["1.3.0"])", ""},
        {R"([{"version": "1.3.0"}])", ""},
        {"<html><body>404 Not Found</body></html>", ""},
        {R"({"latest": "1.3.0"})", ""},
        {"", ""},
        {"{\"version\": \"1.3.0\"", ""},
        {"\"1.3.0\"", ""},
        {R"({"version": "  1.4.0\n\u0007"})", "1.4.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updates::latestFromResponse(c.body), c.latest) << c.body;

    // A hostile answer cannot put an arbitrarily long text into the message.
    const auto longVersion = "{\"version\": \"9." + juce::String::repeatedString("1", 5000) + "\"}";
    EXPECT_LE(updates::latestFromResponse(longVersion).length(), 40);
    EXPECT_TRUE(updates::describe(updates::latestFromResponse(longVersion), "1.2.0").newer);
}

TEST(UpdateCheck, FetchesFromARealServer)
{
    edtest::LocalHttpServer server;
    const UrlOverride url(server.base());
    EXPECT_EQ(updates::versionFileUrl(), server.base() + "version.json");

    struct Case
    {
        int status;
        const char* body;
        const char* type;
        const char* message;
    };
    // x1.9.0 counts as 0.9.0, that is 9000, and so is not newer. The 404 body is valid and names a
    // higher version, so only the status can cause its refusal.
    const Case cases[] = {
        {200, R"({"version":"1.2.0"})", "application/json", "You are up to date (1.2.0)."},
        {200, R"({"version":"1.10.0"})", "application/json", "Version 1.10.0 is available. You have 1.2.0."},
        {200, R"({"version":"2"})", "application/json", "Version 2 is available. You have 1.2.0."},
        {200, R"({"version":"1.2"})", "application/json", "You are up to date (1.2.0)."},
        {200, R"({"version":"1.2.0.9"})", "application/json", "You are up to date (1.2.0)."},
        {200, R"({"version":"x1.9.0"})", "application/json", "You are up to date (1.2.0)."},
        {200, R"(["1.3.0"])", "application/json", "Could not reach the update server."},
        {200, "<!DOCTYPE html><html><body>Oops</body></html>", "text/html",
         "Could not reach the update server."},
        {200, R"({"release":"1.3.0"})", "application/json", "Could not reach the update server."},
        // An error page that happens to be JSON is still an error page.
        {404, R"({"version":"9.9.9"})", "application/json", "Could not reach the update server."},
        {500, "Internal error", "text/plain", "Could not reach the update server."},
    };
    for (const auto& c : cases)
    {
        server.setAnswer(c.status, c.body, c.type);
        const auto latest = updates::fetchLatest(updates::versionFileUrl());
        EXPECT_EQ(updates::describe(latest, updates::installedVersion()).message, c.message) << c.body;
    }
    EXPECT_EQ(server.lastPath(), "/version.json");
}

TEST(UpdateCheck, OversizedAnswerIsRejected)
{
    edtest::LocalHttpServer server;
    // The body is well-formed and names a newer version, so nothing but its length of over 200000
    // characters should make the fetch fail.
    server.setAnswer(200,
                     "{\"version\":\"3.0.0\",\"pad\":\"" + juce::String::repeatedString("x", 200000) + "\"}");
    EXPECT_EQ(updates::fetchLatest(server.base() + "version.json"), "");
}

TEST(UpdateCheck, ClosedPortAndBadAddressesFail)
{
    int port = 0;
    {
        edtest::LocalHttpServer server;
        // Taking the port from a server that is then destroyed gives a number that nothing should
        // be listening on any more.
        port = server.port();
    }
    EXPECT_EQ(updates::fetchLatest("http://127.0.0.1:" + juce::String(port) + "/version.json"), "");
    EXPECT_EQ(updates::fetchLatest(""), "");
    EXPECT_EQ(updates::fetchLatest("file:///etc/hostname"), "");
}

TEST(UpdateCheck, ProductPageOpensOnlyTheConfiguredAddress)
{
    BrowserSpy spy;
    EXPECT_EQ(updates::productUrl(), TARNEL_PRODUCT_URL);
    ASSERT_TRUE(updates::openProductPage());
    {
        const UrlOverride url("http://127.0.0.1:9/manual/");
        ASSERT_TRUE(updates::openProductPage());
    }
    EXPECT_EQ(spy.opened, juce::StringArray(TARNEL_PRODUCT_URL, "http://127.0.0.1:9/manual/"));

    for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/"})
    {
        const UrlOverride url(bad);
        EXPECT_FALSE(updates::openProductPage()) << bad;
        if (juce::String(bad).isEmpty())
        {
            // Without a product address there must be no version address either, not a bare
            // version.json.
            EXPECT_EQ(updates::versionFileUrl(), "");
        }
    }
    EXPECT_EQ(spy.opened.size(), 2);
}

TEST(UpdateCheck, DeeplyNestedAnswerIsRejectedWithoutExhaustingTheStack)
{
    // A recursive reader spends stack on each level, so nesting this deep has to be refused before
    // it is followed down.
    const auto depth = 60000;
    const auto nested = juce::String::repeatedString("[", depth) + juce::String::repeatedString("]", depth);
    EXPECT_EQ(updates::latestFromResponse(nested), "");
    const auto objects =
        juce::String::repeatedString("{\"a\":", depth) + "1" + juce::String::repeatedString("}", depth);
    EXPECT_EQ(updates::latestFromResponse(objects), "");

    // Brackets inside texts do not count, and ordinary nesting is fine.
    const auto notes = "{\"version\": \"1.3.0\", \"notes\": \"" +
                       juce::String::repeatedString("[{\\\"", 500) + "\", \"more\": [[{\"a\": [1]}]]}";
    EXPECT_EQ(updates::latestFromResponse(notes), "1.3.0");
}

TEST(UpdateCheck, AnswersTheJsonReaderCannotReadSafelyAreRejected)
{
    const auto deep = juce::String::repeatedString("[", 60000) + juce::String::repeatedString("]", 60000);
    const char minusThenZero[] = "{\"version\": \"1.3.0\", \"a\": [-\0"
                                 "99999999999999999999999]}";
    const char malformed[] = "{\"version\": \"1.3.0\", \"a\": [1\xec'a, ";
    const struct
    {
        juce::String body;
        const char* latest;
    } cases[] = {
        // The reader takes texts in single quotes too: a double quote inside one hides no brackets.
        {"{\"version\": \"1.3.0\", \"a\": ['\"', " + deep + "]}", ""},
        // After a minus sign the reader takes any character as a digit: "-]" closes nothing, '-"' opens
        // no text, and a character beyond '9' is worth far more than a digit (a byte-order mark, 65231,
        // and 17 digits overflow its 64-bit integer).
        {"{\"version\": \"1.3.0\", \"a\": [-], " + deep + "]}", ""},
        {R"({"version": "1.3.0", "a": [-"99999999999999999999999"]})", ""},
        {juce::String::fromUTF8("{\"version\": \"1.3.0\", \"a\": [-\xef\xbb\xbf"
                                "99999999999999999]}"),
         ""},
        {R"({"version": "1.3.0", "a": [- 5, -0.5e-3]})", "1.3.0"},
        // Malformed UTF-8 as the download keeps it: the reader's blank skipping steps over the quote that
        // follows 0xec, while its reading of characters sees it.
        {juce::MemoryBlock(malformed, sizeof malformed - 1).toString() + deep + "]}", ""},
        // A minus sign last, or before a zero byte: the reader takes the end as a digit and reads on.
        {juce::MemoryBlock(minusThenZero, sizeof minusThenZero - 1).toString(), ""},
        {R"({"version": "1.3.0", "a": [-)", ""},
        // Digits that overflow the reader's 64-bit integer, or its int exponent.
        {R"({"version": "1.3.0", "size": 1999999999999999999999})", ""},
        {R"({"version": "1.3.0", "size": 1e4294967297})", ""},
        {R"({"version": "1.3.0", "size": -1.5E-99999})", ""},
        // A member named twice: the reader compares the two values, and turning the text into a number
        // overflows on its exponent. A name with an escape could be another's name decoded.
        {R"({"version": "1.3.0", "notes": ["1e99999999999"], "notes": [1]})", ""},
        {R"({"version": "1.3.0", "n\u006ftes": 1, "notes": 2})", ""},
        // The same name in two objects is two members.
        {R"({"version": "1.3.0", "a": {"x": "1e99999999999"}, "b": {"x": [1], "y": {"x": 2}}})", "1.3.0"},
        // Ordinary numbers, an exponent's leading zeros and long digit runs inside texts are fine.
        {R"({"version": "1.3.0", "size": 123456789012345678, "rate": -1.5e+0000300, "id": "1e99999999999"})",
         "1.3.0"},
        {R"({"version": "1.3.0", "id": '1999999999999999999999 [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[['})",
         "1.3.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updates::latestFromResponse(c.body), c.latest) << c.body.substring(0, 120);
}

TEST(UpdateCheck, RandomBytesNeverCrashAndNeverGiveALongText)
{
    // The fixed seed repeats the same 300 bodies in each run, so the round number printed on
    // failure can be reproduced.
    juce::Random random(20261216);
    const char* pieces[] = {"{", "}",   "[",  "]",    "\"version\"", ":",   "\"",
                            ",", "1.2", "\\", "\xc3", "\xff",        "\x01"};
    for (int round = 0; round < 300; ++round)
    {
        juce::MemoryOutputStream body;
        const int count = random.nextInt(200);
        for (int i = 0; i < count; ++i)
        {
            // About half the pieces are JSON fragments, to get further into the reader than raw
            // bytes would; those range over 0 to 255, zero included.
            if (random.nextBool())
                body << pieces[random.nextInt((int)std::size(pieces))];
            else
                body.writeByte((char)random.nextInt(256));
        }
        const auto latest = updates::latestFromResponse(body.getMemoryBlock().toString());
        EXPECT_LE(latest.length(), 35) << round;
    }
}
