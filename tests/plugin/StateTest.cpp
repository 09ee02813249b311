// Saving and restoring the processor's state block, including everything a host may hand back.
#include "plugin/ParamTestSupport.h"
#include "plugin/StateCodec.h"
#include "plugin/TarnelProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

namespace
{
using namespace ptest;

// Cuts the XML out of a saved block: 8 header bytes in front and one zero byte at the end, 9 in
// all. The block must be at least that long.
juce::String textOf(const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8,
                                  static_cast<int>(block.getSize()) - 9);
}

void load(TarnelProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// A block built by hand from raw text bytes: magic, the text's length plus `lengthDelta`, the text and a
// zero byte.
juce::MemoryBlock rawBlock(const std::string& text, std::uint32_t magic = 0x21324356, int lengthDelta = 0)
{
    // writeInt stores the low byte first, so the default magic 0x21324356 becomes the bytes 56 43
    // 32 21, which read "VC2!".
    juce::MemoryOutputStream out;
    out.writeInt(static_cast<int>(magic));
    // The length counts the bytes of the text without the closing zero. A lengthDelta other than 0
    // makes the field disagree with the data while the text itself stays whole.
    out.writeInt(static_cast<int>(text.size()) + lengthDelta);
    out.write(text.data(), text.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

// Converts to UTF-8 first, so that the length field counts bytes and not characters.
juce::MemoryBlock rawBlock(const juce::String& text, std::uint32_t magic = 0x21324356, int lengthDelta = 0)
{
    return rawBlock(text.toStdString(), magic, lengthDelta);
}

// Without this overload a string literal would convert equally well to std::string and to
// juce::String, and the call would be ambiguous.
juce::MemoryBlock rawBlock(const char* text)
{
    return rawBlock(std::string(text));
}

// `text` with raw bytes inserted before its first occurrence of `before`.
std::string withBytes(const juce::String& text, const char* before, const std::string& bytes)
{
    // The bytes go in through std::string because they are deliberately not valid UTF-8, which a
    // juce::String has to be. `before` must occur in the text: otherwise find returns npos and
    // insert throws.
    auto s = text.toStdString();
    return s.insert(s.find(before), bytes);
}

juce::String param(const char* id, const char* value)
{
    return juce::String("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

// A state document whose root is `root`, with every parameter except those named in `skip`.
juce::String document(const juce::String& root, const juce::StringArray& skip = {},
                      const juce::String& extra = {})
{
    // Segments is left out on purpose, so a plain document stands for a state saved before that
    // parameter existed. To test a stored value, pass it in `extra`; to replace one of these nine,
    // name it in `skip` and give the new element in `extra`, or the document holds two elements
    // with the same ID.
    const std::array<std::pair<const char*, const char*>, 9> values{{{"amount", "40.0"},
                                                                     {"bypass", "1.0"},
                                                                     {"follow", "0.0"},
                                                                     {"freq", "90.0"},
                                                                     {"mode", "2.0"},
                                                                     {"shift", "3.5"},
                                                                     {"smooth", "2.5"},
                                                                     {"threshold", "-20.5"},
                                                                     {"window", "44.0"}}};
    juce::String s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + " abActive=\"1\">";
    for (auto& [id, value] : values)
        if (!skip.contains(id))
            s << param(id, value);
    return s + extra + "</" + root + ">";
}

// Puts a processor into a distinctive state so that "nothing changed" can be told from a reset.
void makeDistinctive(TarnelProcessor& p)
{
    setReal(p, "threshold", -41.2f);
    setReal(p, "freq", 222.0f);
    setReal(p, "mode", 1.0f);
    setReal(p, "bypass", 1.0f);
    // The slot is switched before amount is changed, so the last edit is made with slot 1 active,
    // and abActive() differs from the 0 of a fresh processor.
    p.abSelect(1);
    setReal(p, "amount", 33.0f);
    p.apvts.state.setProperty("helpTips", false, nullptr);
}

TEST(State, FreshBlockGivesTheDefaultsAndNoAbAttributes)
{
    TarnelProcessor fresh;
    TarnelProcessor other;
    makeDistinctive(other);
    // The target holds A/B and help properties that the fresh block does not mention. Loading has
    // to remove them, not merge the block into what is there.
    load(other, save(fresh));

    TarnelProcessor reference;
    for (auto* id :
         {"threshold", "freq", "window", "shift", "smooth", "amount", "mode", "follow", "bypass", "segments"})
        EXPECT_EQ(rawValue(other, id), rawValue(reference, id)) << id;
    EXPECT_FALSE(other.apvts.state.hasProperty("abActive"));
    EXPECT_FALSE(other.apvts.state.hasProperty("abOther"));
    EXPECT_FALSE(other.apvts.state.hasProperty("helpTips"));
    EXPECT_EQ(other.abActive(), 0);
}

TEST(State, EveryParameterSurvivesARoundTripExactly)
{
    const std::array<std::pair<const char*, float>, 10> values{{{"threshold", -12.3f},
                                                                {"freq", 87.0f},
                                                                {"window", 33.0f},
                                                                {"shift", 4.15f},
                                                                {"smooth", 1.7f},
                                                                {"amount", 42.0f},
                                                                {"mode", 2.0f},
                                                                {"follow", 0.0f},
                                                                {"bypass", 1.0f},
                                                                {"segments", 2.0f}}};
    TarnelProcessor source;
    for (auto& [id, value] : values)
        setReal(source, id, value);
    source.apvts.state.setProperty("helpTips", false, nullptr);
    const auto block = save(source);

    TarnelProcessor target;
    load(target, block);
    // The source's own value is the reference, not the number in the table, because a parameter
    // may hold the nearest value its range and step allow. The check on shift below ties that to
    // legal().
    for (auto& [id, value] : values)
        EXPECT_EQ(rawValue(target, id), rawValue(source, id)) << id;
    EXPECT_EQ(rawValue(target, "shift"), legal(target, "shift", 4.15f));
    EXPECT_FALSE(static_cast<bool>(target.apvts.state["helpTips"]));
    // Saving what was loaded gives the same bytes, so repeated saving and loading cannot drift.
    EXPECT_EQ(save(target), block);
}

TEST(State, BlockLayout)
{
    TarnelProcessor p;
    // A fresh processor writes no A/B attributes, so a slot has to be selected before the block
    // can show them.
    p.abSelect(1);
    const auto block = save(p);
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    const auto size = block.getSize();
    ASSERT_GT(size, 9u);

    EXPECT_EQ(juce::String(reinterpret_cast<const char*>(bytes), 4), "VC2!");
    // The stored length leaves out the 8 header bytes and the closing zero: a block of 100 bytes
    // would store 91.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), static_cast<std::uint32_t>(size - 9));
    EXPECT_EQ(bytes[size - 1], 0);

    const auto text =
        juce::String::fromUTF8(reinterpret_cast<const char*>(bytes) + 8, static_cast<int>(size - 9));
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TARNEL ")) << text;
    EXPECT_FALSE(text.containsAnyOf("\r\n"));
    EXPECT_FALSE(text.containsChar(0));
    EXPECT_TRUE(text.contains("abActive=\"1\""));
    // The other slot is stored as normalised values with six decimals, joined by semicolons. The
    // last one is segments: its default 2 in the range 1 to 4 gives (2 - 1) / (4 - 1) = 0.333333.
    // A changed default, range or order shows up here.
    EXPECT_TRUE(text.contains(
        "abOther=\"0.500000;0.555161;0.800000;0.400000;0.578947;1.000000;0.000000;1.000000;0.333333\""));

    // Each element must start after the one before it, which fixes the alphabetical order. A
    // missing parameter fails as well, since indexOf then returns -1 and that is never greater
    // than last.
    int last = -1;
    for (auto* id :
         {"amount", "bypass", "follow", "freq", "mode", "segments", "shift", "smooth", "threshold", "window"})
    {
        const int at = text.indexOf(juce::String("<PARAM id=\"") + id + "\" value=\"");
        EXPECT_GT(at, last) << id;
        last = at;
    }
    EXPECT_TRUE(text.endsWith("</TARNEL>"));
}

// Loading either applies the block completely or leaves every bit of state alone.
TEST(State, BlocksThatAreIgnored)
{
    const auto valid = rawBlock(document("TARNEL"));
    struct Case
    {
        const char* name;
        // A function instead of a finished block, so each input is built only when its case runs.
        // The first one captures `valid`, which outlives the table.
        std::function<juce::MemoryBlock()> make;
    };
    const Case cases[] = {
        {"eight bytes", [&] { return juce::MemoryBlock(valid.getData(), 8); }},
        {"zero length",
         []
         {
             // The negative delta equals the text's size, so the length field is 0 although a
             // complete document follows.
             return rawBlock(document("TARNEL"), 0x21324356,
                             -static_cast<int>(document("TARNEL").getNumBytesAsUTF8()));
         }},
        {"negative length",
         []
         {
             auto b = rawBlock(document("TARNEL"));
             // Byte 7 is the highest byte of the little-endian length. Setting its top bit makes
             // the field negative when read as a signed 32-bit number.
             b[7] = static_cast<char>(0x80);
             return b;
         }},
        {"text without magic",
         []
         {
             const auto t = document("TARNEL");
             // The extra byte takes in the string's own closing zero, so the data is the plain
             // document with nothing but the header missing.
             return juce::MemoryBlock(t.toRawUTF8(), t.getNumBytesAsUTF8() + 1);
         }},
        {"wrong magic", [] { return rawBlock(document("TARNEL"), 0x21324357); }},
        {"other root", [] { return rawBlock(document("OTHERPLUGIN")); }},
        {"unparsable text", [] { return rawBlock(document("TARNEL").dropLastCharacters(12)); }},
        {"not XML at all", [] { return rawBlock("hello"); }},
        {"document type",
         []
         {
             // The entity refers to itself twice, so expanding it would never come to an end.
             return rawBlock("<?xml version=\"1.0\"?><!DOCTYPE TARNEL [<!ENTITY a \"&a;&a;\">]>"
                             "<TARNEL abOther=\"&a;\"/>");
         }},
        {"text that is not UTF-8",
         [] { return rawBlock(withBytes(document("TARNEL"), "<PARAM", "<X a=\"caf\xE9\"/>")); }},
        {"multi-byte sequence cut off at the end of the data",
         []
         {
             // F0 announces a sequence of four bytes, but only one more follows. The length field
             // claims 100 bytes too many, so only the block's real size can stop a decoder from
             // reading on. LoadingRules shows that an excessive length alone is accepted, so it is
             // the way this text ends that matters.
             auto b = rawBlock(document("TARNEL").toStdString() + "\xF0\x9F", 0x21324356, 100);
             b.setSize(b.getSize() - 1); // no zero byte: the text runs to the very end of the block
             return b;
         }},
        {"lead byte whose continuation is missing",
         [] { return rawBlock(withBytes(document("TARNEL"), "abActive", "\xDC ")); }},
        {"overlong encoding",
         [] { return rawBlock(withBytes(document("TARNEL"), "<PARAM", "<X a=\"\xC0\xBC\"/>")); }},
        {"hexadecimal reference cut off at the end of the text",
         [] {
             // The text stops inside an attribute value, after the digits of a reference that has
             // no semicolon, so a reader looking for the end of the number meets the end of the
             // text.
             return rawBlock(document("TARNEL").upToFirstOccurrenceOf("abActive=\"", true, false) + "&#x1F");
         }},
        {"character reference beyond Unicode",
         [] { return rawBlock(document("TARNEL", {}, "<NOTE text=\"&#xFFFFFFF;\"/>")); }},
        {"an entity that names markup",
         [] { return rawBlock(document("TARNEL", {}, "<NOTE>a &<X/>; b</NOTE>")); }},
        {"processing instruction followed by text",
         [] { return rawBlock(document("TARNEL", {}, "<?pi?>text")); }},
        {"too many elements",
         []
         {
             // The root counts as an element too, so maxElements children make exactly one more
             // than the limit.
             juce::String s = "<TARNEL>";
             for (int i = 0; i < StateCodec::maxElements; ++i)
                 s << "<X/>";
             return rawBlock(s + "</TARNEL>");
         }},
        {"nesting deep enough to exhaust a stack",
         []
         {
             // The elements are never closed, and there are far more than the limit. The block
             // must be turned down before a recursive reader descends into it, as otherwise the
             // whole test process would crash instead of one check failing.
             std::string t = "<TARNEL>";
             for (int i = 0; i < 200000; ++i)
                 t += "<a>";
             return rawBlock(t + "</TARNEL>");
         }},
    };

    for (auto& c : cases)
    {
        // Each case gets its own processor, so a block that did change something cannot affect the
        // cases after it.
        TarnelProcessor p;
        makeDistinctive(p);
        const auto before = save(p);
        load(p, c.make());
        // Comparing whole saved blocks covers the parameters, both slots and the extra properties
        // at once, so a partly applied block is noticed too.
        EXPECT_EQ(save(p), before) << c.name;
        EXPECT_EQ(p.abActive(), 1) << c.name;
    }

    TarnelProcessor p;
    const auto before = save(p);
    // A null pointer with a positive size, and valid data with a negative or zero size, must all
    // return without touching the state.
    p.setStateInformation(nullptr, 100);
    p.setStateInformation(valid.getData(), -5);
    p.setStateInformation(valid.getData(), 0);
    EXPECT_EQ(save(p), before);
}

TEST(State, LoadingRules)
{
    // `expected` is in the parameter's real units and goes through legal() before the comparison,
    // so the table can hold plain decimal numbers.
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        const char* id;
        float expected;
    };
    // Numbers outside the range are clamped: freq 1000 gives 300, and window 1e999 gives 120. Text
    // that does not yield a number, such as nan, inf or an exponent too long to read, gives the
    // default, as does a missing element or value. Segments is the exception: without its element
    // it becomes 1, but with an element that lacks a value it takes its default 2. Shift snaps to
    // steps of 0.05, so 2.37 becomes 2.35.
    const Case cases[] = {
        {"root in lower case", rawBlock(document("tarnel")), "freq", 90.0f},
        {"missing follow takes its default", rawBlock(document("TARNEL", {"follow"})), "follow", 1.0f},
        {"others still stored", rawBlock(document("TARNEL", {"follow"})), "window", 44.0f},
        {"freq above range", rawBlock(document("TARNEL", {"freq"}, param("freq", "1000"))), "freq", 300.0f},
        {"shift between steps", rawBlock(document("TARNEL", {"shift"}, param("shift", "2.37"))), "shift",
         2.35f},
        {"below range", rawBlock(document("TARNEL", {"threshold"}, param("threshold", "-1e30"))), "threshold",
         -60.0f},
        {"not a number takes the default", rawBlock(document("TARNEL", {"smooth"}, param("smooth", "nan"))),
         "smooth", 6.0f},
        {"words take the default", rawBlock(document("TARNEL", {"window"}, param("window", "inf"))), "window",
         100.0f},
        {"overflow clamps", rawBlock(document("TARNEL", {"window"}, param("window", "1e999"))), "window",
         120.0f},
        {"an exponent too long to read takes the default",
         rawBlock(document("TARNEL", {"threshold"}, param("threshold", "-1e4294967297"))), "threshold",
         -30.0f},
        {"mode rounds to an index", rawBlock(document("TARNEL", {"mode"}, param("mode", "1.4"))), "mode",
         1.0f},
        {"mode above range", rawBlock(document("TARNEL", {"mode"}, param("mode", "9"))), "mode", 2.0f},
        {"missing value attribute", rawBlock(document("TARNEL", {"amount"}, "<PARAM id=\"amount\"/>")),
         "amount", 100.0f},
        {"length field beyond the data", rawBlock(document("TARNEL"), 0x21324356, 5000), "amount", 40.0f},
        {"other tag with a parameter's ID",
         rawBlock(document("TARNEL", {"smooth"}, "<OTHER id=\"smooth\" value=\"nan\"/>")), "smooth", 6.0f},
        {"other tag out of range",
         rawBlock(document("TARNEL", {"smooth"}, "<OTHER id=\"smooth\" value=\"99\"/>")), "smooth", 10.0f},
        {"repeated attribute counts once",
         rawBlock(document("TARNEL", {"window"}, "<PARAM id=\"window\" value=\"30\" value=\"90\"/>")),
         "window", 30.0f},
        {"a state from before Segments loads with one part", rawBlock(document("TARNEL")), "segments", 1.0f},
        {"segments stored", rawBlock(document("TARNEL", {}, param("segments", "2"))), "segments", 2.0f},
        {"segments above range", rawBlock(document("TARNEL", {}, param("segments", "9"))), "segments", 4.0f},
        {"segments without a value takes the default",
         rawBlock(document("TARNEL", {}, "<PARAM id=\"segments\"/>")), "segments", 2.0f},
        {"unknown children and text",
         rawBlock(
             document("TARNEL", {}, "<PARAM id=\"drive\" value=\"9\"/>hello<EXTRA a=\"1\"><B/></EXTRA>")),
         "threshold", -20.5f},
    };
    for (auto& c : cases)
    {
        TarnelProcessor p;
        // Starting from changed values shows that defaults are really written: a missing amount
        // must give 100 and not keep the 33 set here.
        makeDistinctive(p);
        load(p, c.block);
        EXPECT_EQ(rawValue(p, c.id), legal(p, c.id, c.expected)) << c.name;
        EXPECT_EQ(p.abActive(), 1) << c.name;
        // The document has neither of these two properties, while the processor had a help setting
        // before the load. Their absence shows that the old properties were replaced.
        EXPECT_FALSE(p.apvts.state.hasProperty("abOther")) << c.name;
        EXPECT_FALSE(p.apvts.state.hasProperty("helpTips")) << c.name;

        // What was loaded saves again under our own root, with the values the parameters hold.
        const auto again = save(p);
        // A second, untouched processor loads the result, so the value must come from the saved
        // block and not from anything the first one remembers.
        TarnelProcessor q;
        load(q, again);
        EXPECT_EQ(rawValue(q, c.id), legal(q, c.id, c.expected)) << c.name;
        const auto text = juce::String::fromUTF8(static_cast<const char*>(again.getData()) + 8,
                                                 static_cast<int>(again.getSize() - 9));
        // The comparison is case-sensitive, so the document with the lower-case root has to come
        // out in upper case.
        EXPECT_TRUE(text.contains("<TARNEL ")) << c.name;
    }
}

TEST(State, DeepestNestingLetThroughLoadsAndSavesOnASmallStack)
{
    // The element limit bounds the XML reader's recursion. The deepest block it lets through must
    // still load and save on a thread with a 256 KB stack, less than hosts give their threads (this
    // build needs about 330 bytes per level, so 256 KB would run out near 750 levels).
    std::string text = "<TARNEL>";
    // Root, nested elements and the parameter together make exactly maxElements, the largest count
    // that is accepted. BlocksThatAreIgnored goes one above it.
    const int depth = StateCodec::maxElements - 2; // the root and one parameter are elements too
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    // The parameter stands after the closing tags, so it is only reached once the reader has come
    // back out of the deepest level.
    text += param("amount", "12").toStdString() + "</TARNEL>";
    const auto block = rawBlock(text);

    // AddressSanitizer's red zones make every frame several times larger, so its build gets a
    // proportionally larger stack; the plain build checks the 256 KB.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr size_t smallStack = 4 * 256 * 1024;
#else
    static constexpr size_t smallStack = 256 * 1024;
#endif
    TarnelProcessor p;
    // Holds references to the processor and the input block, which stay alive because the test
    // waits for the thread to end. `output` is written by the worker and read only after that
    // wait, so it needs no lock.
    struct Worker : juce::Thread
    {
        Worker(TarnelProcessor& proc, const juce::MemoryBlock& in)
            : juce::Thread("state", smallStack), processor(proc), input(in)
        {
        }
        // Loading and saving both run here because each has to get through the full depth on the
        // small stack.
        void run() override
        {
            processor.setStateInformation(input.getData(), static_cast<int>(input.getSize()));
            processor.getStateInformation(output);
        }
        TarnelProcessor& processor;
        const juce::MemoryBlock& input;
        juce::MemoryBlock output;
    } worker(p, block);
    ASSERT_TRUE(worker.startThread());
    // -1 waits without a time limit, so the objects the worker refers to cannot go out of scope
    // while it runs.
    ASSERT_TRUE(worker.waitForThreadToExit(-1));

    EXPECT_EQ(rawValue(p, "amount"), 12.0f);
    // The first <a> must also be the start of three in a row, which shows that the nesting was
    // kept and not flattened or cut.
    EXPECT_EQ(textOf(worker.output).indexOf("<a><a><a>"), textOf(worker.output).indexOf("<a>"));
    // The innermost element has no children and is therefore written in the short form.
    EXPECT_TRUE(textOf(worker.output).contains("<a/>"));
}

TEST(State, NonAsciiTextIsKept)
{
    TarnelProcessor p;
    // The three characters outside ASCII take two, three and four bytes in UTF-8, so each
    // multi-byte length is covered.
    const juce::String note = juce::CharPointer_UTF8("caf\xc3\xa9 \xe2\x98\xba \xf0\x9f\xa5\x81");
    load(p, rawBlock(document("TARNEL", {}, "<NOTE text=\"" + note + "\"/>")));
    // Shows that the block was applied at all: an ignored one would have left amount at its
    // default 100.
    EXPECT_EQ(rawValue(p, "amount"), 40.0f);
    EXPECT_EQ(p.apvts.state.getChildWithName("NOTE")["text"].toString(), note);
}

TEST(State, UnknownChildrenAreKeptWithoutEffect)
{
    TarnelProcessor p;
    load(p, rawBlock(document("TARNEL", {},
                              "<PARAM id=\"drive\" value=\"9\"/><EXTRA a=\"1\"><B c=\"2\"/></EXTRA>")));
    const auto text = textOf(save(p));
    EXPECT_TRUE(text.contains("<PARAM id=\"drive\" value=\"9\"/>"));
    EXPECT_TRUE(text.contains("<EXTRA a=\"1\"><B c=\"2\"/></EXTRA>"));
    // The unknown ID "drive" is carried along in the tree but must not become an eleventh
    // parameter.
    EXPECT_EQ(p.getParameters().size(), 10);
}

TEST(State, ValuesMissingFromTheBlockReturnToTheirDefaults)
{
    TarnelProcessor p;
    makeDistinctive(p);
    load(p, rawBlock("<TARNEL/>"));
    TarnelProcessor reference;
    // Segments is missing from this list because its value for a block without it is 1, not the
    // default 2 that the reference processor holds.
    for (auto* id : {"threshold", "freq", "window", "shift", "smooth", "amount", "mode", "follow", "bypass"})
        EXPECT_EQ(rawValue(p, id), rawValue(reference, id)) << id;
    EXPECT_EQ(rawValue(p, "segments"), 1.0f) << "a state without Segments comes from before it existed";
    EXPECT_EQ(p.abActive(), 0);
}

TEST(State, AStateSavedBeforeSegmentsSoundsAsItDid)
{
    // Today's block with the Segments child taken out is what a session saved before the setting existed
    // holds: it loads with one rotation per kick, everything else as saved, and saves again with it.
    TarnelProcessor source;
    setReal(source, "freq", 120.0f);
    setReal(source, "amount", 80.0f);
    // 3 is neither the default 2 nor the 1 given to old states, so the result below cannot be a
    // leftover or a plain default.
    setReal(source, "segments", 3.0f);
    const auto text = textOf(save(source));
    const auto child = juce::String("<PARAM id=\"segments\" value=\"3.0\"/>");
    // replace() does nothing if the element is not found, and the test would then load a current
    // state as the old one. This check stops it first.
    ASSERT_TRUE(text.contains(child)) << text;
    const auto old = text.replace(child, "");

    TarnelProcessor target;
    load(target, rawBlock(old));
    EXPECT_EQ(rawValue(target, "segments"), 1.0f);
    EXPECT_EQ(rawValue(target, "freq"), 120.0f);
    EXPECT_EQ(rawValue(target, "amount"), 80.0f);
    // The saved block names the value explicitly, so the next load no longer depends on the rule
    // for missing segments.
    EXPECT_TRUE(textOf(save(target)).contains("<PARAM id=\"segments\" value=\"1.0\"/>"));
}

TEST(State, OneProgramNamedDefaultThatCannotBeChanged)
{
    TarnelProcessor p;
    makeDistinctive(p);
    const auto before = save(p);
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "Default");
    // An index out of range and the only valid one are both tried. Selecting program 0 must not
    // bring back the defaults, which the comparison with the changed state at the end would show.
    p.setCurrentProgram(3);
    p.setCurrentProgram(0);
    p.changeProgramName(0, "Renamed");
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "Default");
    EXPECT_EQ(save(p), before);
}
} // namespace
