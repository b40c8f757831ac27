#include "MessageUtils.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

juce::String messageTypeName (int id)
{
    if (id == ClientAudio::msg_base::SEND_STATE)
        return "CFS_SEND_STATE";

    if (id >= ClientAudio::msg_base::id_e_MIN && id <= ClientAudio::msg_base::id_e_MAX
         && ClientAudio::msg_base::id_e_IsValid (id))
        return juce::String (ClientAudio::msg_base::id_e_Name (static_cast<ClientAudio::msg_base::id_e> (id)));

    return "UNKNOWN_MSG id: " + juce::String (id);
}

MessagePtr makeMessage (ClientAudio::msg_base::id_e id)
{
    auto message = std::make_shared<ClientAudio::msg_base>();
    message->set_id (id);
    return message;
}

SourceMessagePtr makeSourceMessage (SourceAudio::msg_base::id_e id)
{
    auto message = std::make_shared<SourceAudio::msg_base>();
    message->set_id (id);
    return message;
}

bool serialiseMessage (const google::protobuf::MessageLite& message, juce::MemoryBlock& out)
{
    const auto size = message.ByteSizeLong();

    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return false;

    out.setSize (size, false);
    return size == 0 || message.SerializeToArray (out.getData(), static_cast<int> (size));
}

bool serialiseMessage (const google::protobuf::MessageLite& message, std::string& buffer)
{
    const auto size = message.ByteSizeLong();

    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
    {
        buffer.clear();
        return false;
    }

    buffer.resize (size);
    return size == 0 || message.SerializeToArray (buffer.data(), static_cast<int> (size));
}

juce::MemoryBlock serialiseMessage (const google::protobuf::MessageLite& message)
{
    juce::MemoryBlock block;

    if (! serialiseMessage (message, block))
        block.reset();

    return block;
}

bool parseMessageInto (ClientAudio::msg_base& message, const void* data, size_t numBytes)
{
    if (numBytes > static_cast<size_t> (std::numeric_limits<int>::max()))
    {
        message.Clear();
        return false;
    }

    return message.ParseFromArray (data, static_cast<int> (numBytes));
}

bool parseMessageInto (ClientAudio::msg_base& message, const juce::MemoryBlock& payload)
{
    return parseMessageInto (message, payload.getData(), payload.getSize());
}

MessagePtr parseMessage (const void* data, size_t numBytes, bool* parsedCleanly)
{
    auto message = std::make_shared<ClientAudio::msg_base>();
    const bool ok = parseMessageInto (*message, data, numBytes);

    if (parsedCleanly != nullptr)
        *parsedCleanly = ok;

    return message;
}

MessagePtr parseMessage (const juce::MemoryBlock& payload, bool* parsedCleanly)
{
    return parseMessage (payload.getData(), payload.getSize(), parsedCleanly);
}

SourceMessagePtr parseSourceMessage (const void* data, size_t numBytes)
{
    if (numBytes > static_cast<size_t> (std::numeric_limits<int>::max()))
        return {};

    auto message = std::make_shared<SourceAudio::msg_base>();

    if (! message->ParseFromArray (data, static_cast<int> (numBytes)))
        return {};

    return message;
}

SourceMessagePtr parseSourceMessage (const juce::MemoryBlock& payload)
{
    return parseSourceMessage (payload.getData(), payload.getSize());
}

namespace
{
    // Bytes of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms, no
    // surrogates, nothing above U+10FFFF), 0 when there is none.
    int sequenceLength (const juce::uint8* p, const juce::uint8* end)
    {
        const auto lead = p[0];

        if (lead < 0x80)
            return 1;

        const int length = (lead >= 0xc2 && lead <= 0xdf) ? 2
                         : (lead >= 0xe0 && lead <= 0xef) ? 3
                         : (lead >= 0xf0 && lead <= 0xf4) ? 4 : 0;

        if (length == 0 || end - p < length)
            return 0;

        for (int i = 1; i < length; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return 0;

        if ((lead == 0xe0 && p[1] < 0xa0) || (lead == 0xed && p[1] > 0x9f)
             || (lead == 0xf0 && p[1] < 0x90) || (lead == 0xf4 && p[1] > 0x8f))
            return 0;

        return length;
    }
}

juce::String textFromWire (const void* data, size_t numBytes)
{
    const auto* begin = static_cast<const juce::uint8*> (data);
    const auto* end = begin + numBytes;

    for (auto* z = begin; z < end; ++z)
        if (*z == 0)
            end = z;

    if (end - begin >= 3 && begin[0] == 0xef && begin[1] == 0xbb && begin[2] == 0xbf)
        begin += 3; // a byte-order mark, as editors write at the start of a file

    bool valid = true;

    for (auto* p = begin; p < end && valid;)
    {
        const int length = sequenceLength (p, end);
        valid = length > 0;
        p += length;
    }

    if (valid && end - begin <= std::numeric_limits<int>::max())
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (begin), (int) (end - begin));

    // The repaired bytes first, then one conversion: appending to a String piece by
    // piece measures and copies what it holds each time.
    static constexpr char replacement[] = "\xef\xbf\xbd"; // U+FFFD
    std::string out;
    out.reserve ((size_t) (end - begin) + 64);

    for (auto* p = begin; p < end;)
    {
        if (const int length = sequenceLength (p, end); length > 0)
        {
            out.append (reinterpret_cast<const char*> (p), (size_t) length);
            p += length;
        }
        else
        {
            out.append (replacement, sizeof (replacement) - 1);
            ++p;
        }
    }

    return juce::String (juce::CharPointer_UTF8 (out.data()), juce::CharPointer_UTF8 (out.data() + out.size()));
}

juce::String textFromWire (const std::string& bytes)
{
    return textFromWire (bytes.data(), bytes.size());
}

namespace
{
bool isXmlSpace (char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool isAsciiNameChar (char c)
{
    return std::isalnum ((unsigned char) c) || c == '_' || c == '-' || c == ':' || c == '.';
}

// A byte of a character above ASCII. Inside a tag the reader asks the locale whether
// such a character is a letter or white space, so the walk cannot tell how it reads
// one there: markup above ASCII is refused (values and content may hold any text).
bool isAboveAscii (char c) { return (unsigned char) c >= 0x80; }

// Whether text starts with mark.
bool startsWith (const char* text, const char* mark)
{
    return std::strncmp (text, mark, std::strlen (mark)) == 0;
}

// Past the next end mark, or null when the text ends first.
const char* pastMark (const char* from, const char* mark)
{
    const char* found = std::strstr (from, mark);
    return found == nullptr ? nullptr : found + std::strlen (mark);
}

// Past one well-formed reference at "&": "&name;", "&#digits;" or "&#xhex;"; null for
// anything else.
const char* pastReference (const char* amp)
{
    const char* at = amp + 1;

    if (*at == '#')
    {
        ++at;
        const bool hex = (*at == 'x' || *at == 'X');
        if (hex)
            ++at;
        const char* digits = at;
        while (hex ? std::isxdigit ((unsigned char) *at) != 0 : std::isdigit ((unsigned char) *at) != 0)
            ++at;
        return (at != digits && *at == ';') ? at + 1 : nullptr;
    }

    if (! (std::isalpha ((unsigned char) *at) || *at == '_' || *at == ':'))
        return nullptr;
    while (isAsciiNameChar (*at))
        ++at;
    return *at == ';' ? at + 1 : nullptr;
}

// Past white space, comments and processing instructions, as the framework's reader
// skips them between the parts of a tag and between elements; null when one of them
// does not end.
const char* pastSpace (const char* at)
{
    for (;;)
    {
        while (isXmlSpace (*at))
            ++at;
        if (startsWith (at, "<!--"))
            at = pastMark (at + 4, "-->");
        else if (startsWith (at, "<?"))
            at = pastMark (at + 2, "?>");
        else
            return at;
        if (at == nullptr)
            return nullptr;
    }
}
} // namespace

OutsideXmlCheck checkOutsideXml (const char* text, int maxDepth)
{
    // Walks the text the way the framework's reader walks it, as far as that decides
    // two things the reader does not guard: every "&" it reads must start a complete
    // reference (its reader of "&#x..." steps over the character after the digits, past
    // the end of the text at the end, or over a closing quote; an unknown name is read up
    // to the next ";" and parsed again as elements), and its recursion, one call per
    // level, must stay shallow. Where the reader's way through a malformed tag is not
    // certain, the walk counts a level more rather than less.
    const char* at = text;
    int depth = 0;

    // The prologue: the XML declaration and a document type declaration.
    at = pastSpace (at);
    if (at == nullptr)
        return OutsideXmlCheck::fine;
    if (startsWith (at, "<!DOCTYPE"))
    {
        int open = 1;
        for (at += 9; *at != 0 && open > 0; ++at)
            open += (*at == '<') ? 1 : (*at == '>') ? -1 : 0;
    }

    for (;;)
    {
        // Content (or what precedes the root element).
        for (;;)
        {
            if (*at == 0)
                return OutsideXmlCheck::fine;
            if (*at == '&')
            {
                at = pastReference (at);
                if (at == nullptr)
                    return OutsideXmlCheck::badReference;
                continue;
            }
            if (*at == '<')
                break;
            ++at;
        }

        if (startsWith (at, "<!--"))
        {
            at = pastMark (at + 4, "-->");
            if (at == nullptr)
                return OutsideXmlCheck::fine;
            continue;
        }
        if (startsWith (at, "<?"))
        {
            at = pastMark (at + 2, "?>");
            if (at == nullptr)
                return OutsideXmlCheck::fine;
            continue;
        }
        if (startsWith (at, "<![CDATA["))
        {
            at = pastMark (at + 9, "]]>");
            if (at == nullptr)
                return OutsideXmlCheck::fine;
            continue;
        }
        if (at[1] == '/')
        {
            // A closing tag ends one level, whatever it names.
            at = std::strchr (at, '>');
            if (at == nullptr || --depth <= 0)
                return OutsideXmlCheck::fine;
            ++at;
            continue;
        }
        // A start tag: its name (after a gap the reader allows), then its attributes. A
        // "<" without a name ("<!" that opens neither a comment nor a section included)
        // is taken by the reader and ends the element it stands in; the reading goes on
        // behind it in the element around (the walk keeps its level: one too many).
        ++at;
        if (! isAsciiNameChar (*at))
        {
            at = pastSpace (at);
            if (at == nullptr)
                return OutsideXmlCheck::fine;
            if (isAboveAscii (*at))
                return OutsideXmlCheck::nonAsciiMarkup;
            if (! isAsciiNameChar (*at))
                continue;
        }
        while (isAsciiNameChar (*at))
            ++at;

        bool opens = false;
        for (;;)
        {
            at = pastSpace (at);
            if (at == nullptr)
                return OutsideXmlCheck::fine;
            if (at[0] == '/' && at[1] == '>')
            {
                at += 2;
                break;
            }
            if (*at == '>')
            {
                ++at;
                opens = true;
                break;
            }
            if (isAboveAscii (*at))
                return OutsideXmlCheck::nonAsciiMarkup;
            if (isAsciiNameChar (*at))
            {
                while (isAsciiNameChar (*at))
                    ++at;
                at = pastSpace (at);
                if (at == nullptr)
                    return OutsideXmlCheck::fine;
                if (isAboveAscii (*at))
                    return OutsideXmlCheck::nonAsciiMarkup;
                if (*at != '=')
                {
                    // The reader takes the character where it wanted "=" and ends the
                    // element there.
                    opens = true;
                    if (*at != 0)
                        ++at;
                    break;
                }
                at = pastSpace (at + 1);
                if (at == nullptr)
                    return OutsideXmlCheck::fine;
                if (isAboveAscii (*at))
                    return OutsideXmlCheck::nonAsciiMarkup;
                if (*at == '"' || *at == '\'')
                {
                    // A value; each "<" in it counts as a level, in case the reader
                    // took the tag otherwise and reads the value as content.
                    const char quote = *at++;
                    while (*at != quote)
                    {
                        if (*at == 0)
                            return OutsideXmlCheck::fine;
                        if (*at == '&')
                        {
                            at = pastReference (at);
                            if (at == nullptr)
                                return OutsideXmlCheck::badReference;
                            continue;
                        }
                        if (*at == '<' && ++depth > maxDepth)
                            return OutsideXmlCheck::tooDeep;
                        ++at;
                    }
                    ++at;
                    continue;
                }
            }
            // Anything else ends the element where the reader stands, without taking the
            // character: taken as a level opened here.
            opens = true;
            break;
        }

        if (opens && ++depth > maxDepth)
            return OutsideXmlCheck::tooDeep;
        if (depth == 0)
            return OutsideXmlCheck::fine; // the root was an empty element
    }
}

namespace
{
// True when the document type declaration declares entities. The framework expands
// an entity by parsing its value as a text of its own, with the same reader of
// references, so a value that ends in "&#x" reads past the end of that text; entities
// from outside are not expanded at all (nothing the product reads declares one).
bool declaresEntities (const char* text)
{
    const char* const doctype = std::strstr (text, "<!DOCTYPE");

    if (doctype == nullptr)
        return false;

    // The declaration ends where the framework ends it: at the ">" that closes every "<".
    int depth = 1;
    const char* end = doctype + 9;

    for (; *end != 0 && depth > 0; ++end)
    {
        if (*end == '<')
            ++depth;
        else if (*end == '>')
            --depth;
    }

    static constexpr char mark[] = "<!entity";
    const auto markLength = sizeof (mark) - 1;

    for (const char* at = doctype + 9; at + markLength <= end; ++at)
    {
        size_t i = 0;
        while (i < markLength && std::tolower ((unsigned char) at[i]) == mark[i])
            ++i;
        if (i == markLength)
            return true;
    }

    return false;
}
// True when an element of the tree has two attributes that name one property: the
// same name twice (no well-formed document has that), or "x" next to "base64:x". The
// framework keeps both in a value tree made from the element, reads the first and
// writes the last, so such a state loaded one value and saved another.
bool namesAPropertyTwice (const juce::XmlElement& root)
{
    std::vector<const juce::XmlElement*> pending { &root };
    std::vector<const void*> names;
    std::unordered_set<const void*> seen;

    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();

        for (auto* child : element->getChildIterator())
            if (! child->isTextElement())
                pending.push_back (child);

        if (element->getNumAttributes() < 2)
            continue;

        // The names as a value tree holds them; equal names share one pooled string.
        juce::NamedValueSet properties;
        properties.setFromXmlAttributes (*element);
        const int count = properties.size();
        names.clear();

        for (int i = 0; i < count; ++i)
            names.push_back (properties.getName (i).getCharPointer().getAddress());

        if (count <= 16)
        {
            for (int i = 1; i < count; ++i)
                for (int j = 0; j < i; ++j)
                    if (names[(size_t) i] == names[(size_t) j])
                        return true;
        }
        else
        {
            seen.clear();
            for (const auto* name : names)
                if (! seen.insert (name).second)
                    return true;
        }
    }

    return false;
}
} // namespace

namespace
{
// The text as the framework's parser reads it: every "&" directly before "<" followed by
// the mark, and zerosPastOutsideXml zero bytes past the end.
std::unique_ptr<juce::XmlElement> parseMarkedCopy (const char* bytes, size_t length, char mark, bool& marked)
{
    std::vector<char> copy;
    copy.reserve (length + length / 64 + zerosPastOutsideXml);
    marked = false;

    for (size_t i = 0; i < length; ++i)
    {
        copy.push_back (bytes[i]);
        if (bytes[i] == '&' && bytes[i + 1] == '<')
        {
            copy.push_back (mark);
            marked = true;
        }
    }
    copy.resize (copy.size() + zerosPastOutsideXml, 0);

    return juce::parseXML (juce::String (juce::CharPointer_UTF8 (copy.data()),
                                         juce::CharPointer_UTF8 (copy.data() + copy.size())));
}

bool holdsMarkedText (const juce::XmlElement& root, const juce::String& marked)
{
    std::vector<const juce::XmlElement*> pending { &root };
    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();
        if (element->isTextElement() && element->getText().contains (marked))
            return true;
        for (const auto* child : element->getChildIterator())
            pending.push_back (child);
    }
    return false;
}

// The text of a CDATA section holds the marks where the section held "&<"; the same
// text of the other parse holds the other mark there, and nothing else differs. Text
// read outside a section is the same in both parses, whatever its references made of it
// ("&amp;&#1;&lt;" reads as "&", U+0001, "<" in both). Without the marks: the text as
// the section held it; a text that differs in any other way stays as it is.
juce::String withoutMarks (const juce::String& text, const juce::String& other, juce::juce_wchar mark,
                           juce::juce_wchar otherMark)
{
    const int length = text.length();
    if (other.length() != length)
        return text;

    juce::String out;
    out.preallocateBytes ((size_t) text.getNumBytesAsUTF8());
    auto a = text.getCharPointer(), b = other.getCharPointer();
    juce::juce_wchar before = 0;
    for (int i = 0; i < length; ++i)
    {
        const auto c = a.getAndAdvance(), d = b.getAndAdvance();
        if (c != d)
        {
            if (c != mark || d != otherMark || before != '&' || *a != '<' || *b != '<')
                return text;
            before = c;
            continue;
        }
        out += c;
        before = c;
    }
    return out;
}

// Walks both trees together; where they part (they never do when the marks only stood
// in sections, comments and the like), that branch keeps its marks.
void restoreSections (juce::XmlElement& tree, const juce::XmlElement& other, juce::juce_wchar mark,
                      juce::juce_wchar otherMark)
{
    std::vector<std::pair<juce::XmlElement*, const juce::XmlElement*>> pending { { &tree, &other } };
    while (! pending.empty())
    {
        auto [element, twin] = pending.back();
        pending.pop_back();
        if (element->isTextElement())
        {
            if (twin->isTextElement() && element->getText() != twin->getText())
                element->setText (withoutMarks (element->getText(), twin->getText(), mark, otherMark));
            continue;
        }
        if (twin->isTextElement() || element->getTagName() != twin->getTagName()
            || element->getNumChildElements() != twin->getNumChildElements())
            continue;
        auto* child = element->getFirstChildElement();
        const auto* twinChild = twin->getFirstChildElement();
        for (; child != nullptr && twinChild != nullptr;
             child = child->getNextElement(), twinChild = twinChild->getNextElement())
            pending.emplace_back (child, twinChild);
    }
}
} // namespace

std::unique_ptr<juce::XmlElement> parseXmlInOwnCopy (const juce::String& text)
{
    static constexpr char mark = 1, otherMark = 2;
    static constexpr char markedAmpersand[] = { '&', mark, '<', 0 };

    // The framework's parser reads the buffer of the string it is given (it keeps a
    // reference to it). A string made from a range of bytes holds every byte of the
    // range, zeros too, and a terminator after them: its text ends at the first zero,
    // and the rest are zeros it owns.
    const char* const bytes = text.toRawUTF8();
    const auto length = std::strlen (bytes);
    bool marked = false;
    auto xml = parseMarkedCopy (bytes, length, mark, marked);

    // A CDATA section's "&<" comes back as it stood. Which texts came from a section the
    // tree does not say, and a text elsewhere may hold the marked form too (made of
    // references): the text is parsed a second time with another mark, and only where
    // the two trees' texts differ did the marks reach them.
    if (xml != nullptr && marked && holdsMarkedText (*xml, markedAmpersand))
    {
        bool markedAgain = false;
        if (const auto other = parseMarkedCopy (bytes, length, otherMark, markedAgain))
            restoreSections (*xml, *other, mark, otherMark);
    }

    return xml;
}

std::unique_ptr<juce::XmlElement> parseXmlFromOutside (const juce::String& original)
{
    // Bytes that are not well-formed UTF-8 (a damaged file, another program's bytes):
    // the framework's reader steps over a broken sequence by its lead byte alone, past
    // the end of the text when it stands at the end. Each broken byte reads as U+FFFD,
    // as text from the wire does; well-formed text stays as it is. (The bytes up to the
    // terminator: the framework's own count decodes them and stops at a broken one.)
    const char* const bytes = original.toRawUTF8();
    const auto text = textFromWire (bytes, std::strlen (bytes));

    // The root element starts at the first "<" that opens neither a declaration,
    // a processing instruction nor a comment or DOCTYPE. The marks are ASCII, which no
    // byte of a longer UTF-8 sequence can be, so the bytes are searched, not characters
    // (a saved plug-in state is some 100 KB).
    const char* const start = text.toRawUTF8();
    const char* root = nullptr;

    for (const char* at = std::strchr (start, '<'); at != nullptr; at = std::strchr (at + 1, '<'))
    {
        if (at[1] != '?' && at[1] != '!')
        {
            root = at;
            break;
        }
    }

    if (root != nullptr && std::strstr (root, "<?") != nullptr)
        return {};

    if (declaresEntities (start) || checkOutsideXml (start, maxOutsideXmlDepth) != OutsideXmlCheck::fine)
        return {};

    auto xml = parseXmlInOwnCopy (text);

    if (xml != nullptr && namesAPropertyTwice (*xml))
        return {};

    return xml;
}

int intFromOutside (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto d = static_cast<double> (value);
        return (d >= (double) std::numeric_limits<int>::min() && d <= (double) std::numeric_limits<int>::max())
                 ? (int) d : 0;
    }

    if (value.isInt64())
    {
        const auto i = static_cast<juce::int64> (value);
        return (i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max()) ? (int) i : 0;
    }

    return static_cast<int> (value);
}
