#include <gtest/gtest.h>

#include "MessageUtils.h"

#include <cstring>
#include <limits>

TEST (MessageTypeName, NamesEveryIdAndReportsOthers)
{
    static const char* const names[] = {
        "CONN_REQ", "CONN_RSP", "STATUS_REQ", "STATUS_RSP", "CONFIGURE", "SET_CODEC", "AUDIO_CMD", "SET_CONTROL",
        "INDICATOR", "AUDIO", "QUEUE_SIZE", "MODIFY_QUEUE_SIZE", "ERROR_MESSAGE", "CAPTURE_CMD", "PING_REQ", "PING_RSP",
        "CLIENT_INFO", "SET_AUDIO_LINK", "AUDIO_LINK_IND", "OFFLINE", "OFFLINE_AUDIO", "CRASH_INFO", "MIDI_CMD", "CONTROLS",
        "CONTROLS_ACK", "CONTROLS_REQ", "SPLASH_SCREEN", "CFS_OPEN", "CFS_DISPLAY_INFO", "CFS_CMD", "CFS_DELETE_ENTITY",
        "CFS_RENAME_ENTITY", "CFS_ADD_SUBDIR", "CFS_CLEAR_CTS", "CFS_ADD_AUDIO_FROM_FILE", "CFS_ADD_AUDIO_FROM_PLAYBACK",
        "CFS_UPLOAD_AUDIO", "CFS_LOAD_START", "CFS_DISK_LOAD_COMPLETE", "CFS_REQUEST_PEAK_INFO", "CFS_CURR_PEAK_INFO",
        "CFS_DOWNLOAD_FILE", "CFS_DOWNLOAD_AUDIO", "CFS_PROCESS_COMPLETE", "CFS_PLACEHOLDER_FILE", "CFS_DL_PLAYBACK",
        "CFS_SEND_STATE", "CALENDAR_INFO", "RESERVATION_CANCEL", "PLAYBACK_STATUS", "SERVER_RESET", "AUDIO_FILE_CMD",
        "AUDIO_FILE_DATA", "AUDIO_FILE_STATUS", "AUDIO_FILE_PROPERTY", "AUDIO_FILE_PEAKS", "AUDIO_FILE_MOVE",
        "AUDIO_FILE_DELETE", "AUDIO_FILE_RENAME", "AUDIO_FILE_NEW_DIR", "CHANNEL_CONFIG", "START_PLAYBACK", "STOP_PLAYBACK",
        "SET_LOOP", "START_BOUNCE", "CANCEL_BOUNCE", "COMPLETE_BOUNCE", "START_FILE_SET_BOUNCE", "AUDIO_FILE_DUPLICATE",
        "CHANNEL_GAINS", "IDLE_STATUS", "BALANCE_CMD",
    };
    static_assert (sizeof (names) / sizeof (names[0]) == 72, "one name per id");

    for (int id = 0; id < 72; ++id)
        EXPECT_EQ (messageTypeName (id), juce::String (names[id])) << "id " << id;

    struct Other { int id; const char* text; };
    for (const auto& o : { Other { 72, "UNKNOWN_MSG id: 72" }, Other { -1, "UNKNOWN_MSG id: -1" },
                           Other { 1000, "UNKNOWN_MSG id: 1000" }, Other { -2147483647 - 1, "UNKNOWN_MSG id: -2147483648" } })
        EXPECT_EQ (messageTypeName (o.id), juce::String (o.text));
}

// Text fields and bodies from outside: valid UTF-8 as it is, every byte outside a valid
// sequence as U+FFFD (a cut-off sequence at the end once made the framework's XML
// parser read past the string), the text ending at a zero byte.
TEST (TextFromWire, KeepsValidTextAndReplacesBrokenSequences)
{
    const juce::String replacement = juce::String::charToString ((juce::juce_wchar) 0xfffd);
    struct Case { std::string bytes; juce::String expected; };
    const Case cases[] = {
        { "plain", "plain" },
        { "", "" },
        { "caf\xc3\xa9 \xe2\x82\xac", juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x82\xac") },
        { "cut \xe2\x82", "cut " + replacement + replacement },
        { "lead \xf8\xf8 x", "lead " + replacement + replacement + " x" },
        { "lone \x80 continuation", "lone " + replacement + " continuation" },
        { std::string ("before\0after", 12), "before" },
        { "\xef\xbb\xbf<user/>", "<user/>" },
        { "<a>\xc3</a>", "<a>" + replacement + "</a>" },
        // Overlong forms and surrogates are not text either (an overlong tag name once
        // came back from user.xml as a root the next load could not read).
        { "<\xc1\x86ml/>", "<" + replacement + replacement + "ml/>" },
        { "\xe0\x80\xaf \xed\xa0\x80", juce::String::repeatedString (replacement, 3) + " " + juce::String::repeatedString (replacement, 3) },
        { "\xf0\x9f\x8e\xb5 \xf4\x90\x80\x80", juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5 ") + juce::String::repeatedString (replacement, 4) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (textFromWire (c.bytes), c.expected) << c.bytes;

    // The repaired text parses as XML and keeps what was valid.
    const auto xml = juce::parseXML (textFromWire (std::string ("<root name=\"\xf8\xf8x\"/>")));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("name"), replacement + replacement + "x");
}

// A long text with a fault every few bytes (a host's saved state, a server's file list)
// is repaired in one pass: it once took time growing with the square of its length, so
// a mutated 64 KB plug-in state took a good part of a second, and this text (5.6 MB)
// longer than the test's time limit.
TEST (TextFromWire, RepairsLongTextsWithManyFaults)
{
    const juce::String replacement = juce::String::charToString ((juce::juce_wchar) 0xfffd);
    std::string bytes;
    for (int i = 0; i < 1600000; ++i)
        bytes += (i % 2 == 0) ? "ab\xc3\xa9\xff" : "\xe2\x82";
    const auto text = textFromWire (bytes);
    ASSERT_EQ (text.length(), 800000 * (3 + 1) + 800000 * 2);
    EXPECT_TRUE (text.startsWith (juce::String::fromUTF8 ("ab\xc3\xa9") + replacement + replacement + replacement));
    EXPECT_TRUE (text.endsWith (replacement + replacement));
    EXPECT_EQ (text.toUTF8().sizeInBytes() - 1, (size_t) 800000 * (4 + 3) + 800000 * 6);
}

// XML from outside: the framework's parser never returns from a processing instruction
// followed by text inside an element (user.xml once hung the plug-in's construction);
// such documents are refused, the usual prologue still parses.
TEST (ParseXmlFromOutside, RefusesProcessingInstructionsInsideTheDocument)
{
    struct Case { const char* text; bool parses; };
    const Case cases[] = {
        { "<user>\r<?v1.0\"8\"?>\x01</user>", false },
        { "<?xml version=\"1.0\"?>\n<!-- saved -->\n<user><settings a=\"1\"/></user>", true },
        { "<!DOCTYPE user>\n<?style x?>\n<user/>", true },
        { "<user><settings/></user><?after?>", false },
        { "not xml", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseXmlFromOutside (juce::String::fromUTF8 (c.text)) != nullptr, c.parses) << c.text;
}

// Text that ends in a cut-off UTF-8 sequence, made from its bytes with the count given
// (the framework's own measure of broken UTF-8 overruns the text it measures).
const char* const cutOffUtf8[] = { "<A><V></VU\xc0\xc1\xc3\xa9\xbe\xb3\x01\x01\xff", "<a>\xf0", "<a></a\xe2\x82" };

static juce::String bytesOf (const char* text) { return juce::String::fromUTF8 (text, (int) std::strlen (text)); }

// XML from outside that the framework's reader would misread, and well-formed neighbours.
struct OutsideXmlCase { const char* text; bool parses; };
const OutsideXmlCase outsideXmlCases[] = {
    { "<a>&#x", false },
    { "<a>&#X", false },
    { "<a>&#x4", false },
    { "<a>&#x41424344", false },
    { "<a>&#x414243444", false },
    { "<a>&#", false },
    { "<a>&#12", false },
    { "<a>&am", false },
    { "<a>&", false },
    { "<a b=\"&#x", false },
    { "<a b=\"&#x9", false },
    { "<a b='&#X4f", false },
    { "<a b=\"&#", false },
    { "<a b=\"&quo", false },
    { "< nam><fi\" sw##&#X", false },
    // A reference the reader would take wrongly wherever it stands: an unknown name
    // is read up to the next ";" and parsed again as elements, "&#x" steps over the
    // character after its digits (here a closing quote).
    { "<a>&<b>&#x;</a>", false },
    { "<a>&<b><c>x;</a>", false },
    { "<a b=\"&#x\"/>", false },
    { "<a>&#1<b/>;</a>", false },
    { "<a>& b</a>", false },
    // A "<" without a name ends its element, and the reader goes on behind it.
    { "<a><b><\">&<c>&#x;</b></a>", false },
    { "<a><b><!x>&<c>&#x;</b></a>", false },
    { "<a><b>< \">&<c>&#x;</b></a>", false },
    // A character the reader does not take inside a tag ends its element there, and
    // what follows is content, also behind a name the reader may not count as one.
    { "<a><b c=\"d\" &<e>&#x;/></a>", false },
    { "<a><b \xc3\xa9=\"<c>&<d>&#x;\"/></a>", false },
    { "<r><d name\xef\xbf\xbd&<e>&#x;/></r>", false },
    { "<a v=\"caf\xc3\xa9 &amp; cr\xc3\xa8me\">na\xc3\xafve</a>", true },
    { "<a><!-- & --><![CDATA[ & ]]>&#65;&x_1.b;</a>", true },
    { "<a b=\"&#x41;&amp;\">&#x42;&#67;&lt;</a>", true },
    { "<a>x &amp; y</a>", true },
    { "<a>&#x41;</a>\n", true },
    // Entities declared by the document: the framework parses their values with
    // the same reader, so they are not taken from outside at all.
    { "<!DOCTYPE a [<!ENTITY e \"<b>&#x\">]><a>&e;</a>", false },
    { "<!DOCTYPE a [<!entity e \"x\">]><a>&e;</a>", false },
    { "<!DOCTYPE a [<!-- no entities -->]><a>&amp;</a>", true },
    // One attribute named twice (a damaged saved state loaded one value and saved
    // the other), also deep in the tree.
    { "<a><PARAM id=\"x\" value=\"0\" value=\"0.66\"/></a>", false },
    { "<a><b><c k=\"1\" l=\"2\" m=\"3\" k=\"4\"/></b></a>", false },
    { "<a w=\"1\"><b v=\"1\"/><c v=\"2\"/></a>", true },
};

// XML from outside that ends inside a character or entity reference: the framework's
// reader of "&#x..." steps over the character after the hex digits, so at the end of
// the text it read on past the terminator (a damaged saved state, a server's file
// list). Every cut-off form is refused, in text and in attributes; the same references
// closed by their ";" still parse.
TEST (ParseXmlFromOutside, RefusesWhatTheFrameworkWouldMisread)
{
    for (const auto& c : outsideXmlCases)
        EXPECT_EQ (parseXmlFromOutside (juce::String::fromUTF8 (c.text)) != nullptr, c.parses) << c.text;

    // Broken UTF-8 (a binary settings file gives its bytes as they stand): read with each
    // broken byte as U+FFFD. A lead byte at the end once made the reader step past the
    // text, in a closing tag's name too.
    const juce::String replacement = juce::String::charToString ((juce::juce_wchar) 0xfffd);
    {
        const auto broken = parseXmlFromOutside (bytesOf ("<a b=\"\xff\">caf\xc3</a>"));
        ASSERT_NE (broken, nullptr);
        EXPECT_EQ (broken->getStringAttribute ("b"), replacement);
        EXPECT_EQ (broken->getAllSubText(), "caf" + replacement);
    }
    for (const char* cutOff : cutOffUtf8)
        parseXmlFromOutside (bytesOf (cutOff)); // read inside the text, whatever it gives

    const auto xml = parseXmlFromOutside ("<a b=\"&#x41;&amp;\">&#x42;&#67;&lt;</a>");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("b"), "A&");
    EXPECT_EQ (xml->getAllSubText(), "BC<");

    // A property stored as binary data ("base64:" and the name) next to a plain one of
    // the same name names it twice in a value tree; alone it is one property.
    const auto binary = juce::MemoryBlock ("1", 1).toBase64Encoding();
    EXPECT_EQ (parseXmlFromOutside ("<a v=\"1\" base64:v=\"" + binary + "\"/>"), nullptr);
    EXPECT_NE (parseXmlFromOutside ("<a w=\"1\" base64:v=\"" + binary + "\"/>"), nullptr);

    // Nesting: the framework's parser takes one call per level and ran out of stack on
    // tens of thousands; far more levels than any document of the product has are
    // refused, also when they hide behind attribute values or malformed tags. Many
    // elements side by side are not nesting.
    const auto nested = [] (const char* open, const char* close, int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += open;
        for (int i = 0; i < levels; ++i)
            text += close;
        return juce::String (text);
    };
    EXPECT_NE (parseXmlFromOutside (nested ("<a>", "</a>", maxOutsideXmlDepth)), nullptr);
    EXPECT_EQ (parseXmlFromOutside (nested ("<a>", "</a>", maxOutsideXmlDepth + 1)), nullptr);
    EXPECT_EQ (parseXmlFromOutside (nested ("<a>", "", 30000)), nullptr);
    EXPECT_EQ (parseXmlFromOutside (nested ("<a v=\"/>\">", "</a>", 30000)), nullptr);
    EXPECT_EQ (parseXmlFromOutside (nested ("<a <!-- --> w='1'>", "</a>", 30000)), nullptr);
    EXPECT_EQ (parseXmlFromOutside (nested ("<a \x01><b>", "", 30000)), nullptr);
    std::string flat ("<state>");
    for (int i = 0; i < 5000; ++i)
        flat += "<PARAM id=\"p" + std::to_string (i) + "\" value=\"0.5\"/>";
    EXPECT_NE (parseXmlFromOutside (juce::String (flat + "</state>")), nullptr);

    // An element with many attributes is checked as a whole.
    juce::String many ("<a");
    for (int i = 0; i < 40; ++i)
        many << " n" << i << "=\"" << i << "\"";
    EXPECT_NE (parseXmlFromOutside (many + "/>"), nullptr);
    EXPECT_EQ (parseXmlFromOutside (many + " n7=\"x\"/>"), nullptr);

    // A text cut at a zero byte (textFromWire stops there) ends where the zero was.
    const char damaged[] = "<state v=\"1\">a&#x9\0m&#hwm</state>";
    EXPECT_EQ (parseXmlFromOutside (textFromWire (damaged, sizeof (damaged) - 1)), nullptr);
}

// The parse behind the walk, on its own: every form above that the framework's reader
// reads past the end of (the caller's text, or the string it makes of an unknown entity
// that starts with "<"), and every cut-off UTF-8 sequence, is read by the parser without
// the walk and stays inside the copy (under AddressSanitizer a read past it fails the
// test). Declared entities are refused before the parse by a rule of their own. Well-formed
// text parses as the framework parses it, "&<" in a CDATA section included.
TEST (ParseXmlFromOutside, StaysInsideItsTextWithoutTheWalk)
{
    const OutsideXmlCase wellFormed[] = {
        { "<a><![CDATA[x &< y &#x41; &<]]><!-- &< --><b c=\"&amp;&lt;\">&#x41;&lt;</b></a>", true },
        { "<?note &<b>&#x; ?><!-- &<c>&#x; --><a>&amp;<![CDATA[&<b>&#x;]]></a>", true },
    };
    std::vector<OutsideXmlCase> cases (std::begin (outsideXmlCases), std::end (outsideXmlCases));
    cases.insert (cases.end(), std::begin (wellFormed), std::end (wellFormed));

    for (const auto& c : cases)
    {
        const juce::String text = juce::String::fromUTF8 (c.text);
        if (text.containsIgnoreCase ("<!ENTITY"))
            continue;

        const auto parsed = parseXmlInOwnCopy (text);
        if (c.parses)
        {
            const auto plain = juce::parseXML (text);
            ASSERT_NE (parsed, nullptr) << c.text;
            ASSERT_NE (plain, nullptr) << c.text;
            EXPECT_TRUE (parsed->isEquivalentTo (plain.get(), false)) << c.text;
            EXPECT_EQ (parsed->toString(), plain->toString()) << c.text;
        }
    }
    for (const char* cutOff : cutOffUtf8)
        parseXmlInOwnCopy (bytesOf (cutOff));
}

// A CDATA section's "&<" is marked for the parse and comes back afterwards, in that
// section's text only: a text whose references make the marked form ("&", U+0001, "<"),
// before, after or beside a section, keeps it, as the framework gives it; so do texts
// that hold the second parse's mark, raw or made of references.
TEST (ParseXmlFromOutside, GivesOnlyTheTextOfASectionItsAmpersandBack)
{
    struct Case { const char* text; bool outside; }; // outside: parseXmlFromOutside takes it too
    const Case cases[] = {
        { "<a><![CDATA[&<]]><b>&amp;&#1;&lt;</b></a>", true },
        { "<a><b>&amp;&#1;&lt;</b><![CDATA[&<]]></a>", true },
        { "<a>&amp;&#x1;&lt;<![CDATA[x&<y&<]]>&amp;&#01;&lt;</a>", true },
        { "<a><![CDATA[&<&#1;&amp;&lt;]]>&amp;&#1;&lt;<!-- &< --></a>", true },
        { "<a><![CDATA[&&<<]]><b c=\"&amp;&#1;&lt;\">&amp;&#1;&lt;<![CDATA[]]></b></a>", true },
        { "<a><![CDATA[&\x02<&<]]>&amp;&#2;&lt;<b>&amp;&#x2;&lt;</b></a>", true },
        { "<a><![CDATA[&<&\x01<]]><b><![CDATA[&\x02<]]></b></a>", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto text = bytesOf (c.text);
        const auto plain = juce::parseXML (text);
        ASSERT_NE (plain, nullptr);
        auto parsed = parseXmlInOwnCopy (text);
        ASSERT_NE (parsed, nullptr);
        EXPECT_TRUE (parsed->isEquivalentTo (plain.get(), false));
        EXPECT_EQ (parsed->toString(), plain->toString());

        const auto outside = parseXmlFromOutside (text);
        if (! c.outside)
            continue;
        ASSERT_NE (outside, nullptr);
        EXPECT_TRUE (outside->isEquivalentTo (plain.get(), false));
        EXPECT_EQ (outside->toString(), plain->toString());
    }

    const auto xml = parseXmlFromOutside ("<a><![CDATA[&<]]><b>&amp;&#1;&lt;</b></a>");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildElement (0)->getText(), "&<");
    EXPECT_EQ (xml->getChildByName ("b")->getAllSubText(), juce::String::fromUTF8 ("&\x01<"));
}

// Numbers from a JSON reply: values outside the int range (a version file announcing
// version_number 1e400 once made an undefined conversion) read as 0.
TEST (IntFromOutside, ConvertsOnlyWhatFitsAnInt)
{
    struct Case { juce::var value; int expected; };
    const Case cases[] = {
        { 42, 42 },
        { 42.9, 42 },
        { -7.5, -7 },
        { 1.0e30, 0 },
        { std::numeric_limits<double>::infinity(), 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
        { (juce::int64) 1 << 40, 0 },
        { (juce::int64) -5, -5 },
        { "17 dogs", 17 },
        { juce::var(), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (intFromOutside (c.value), c.expected) << c.value.toString();

    juce::var json;
    ASSERT_TRUE (juce::JSON::parse ("{\"version_number\": 1e400}", json).wasOk());
    EXPECT_EQ (intFromOutside (json["version_number"]), 0);
}
