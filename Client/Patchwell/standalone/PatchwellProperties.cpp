#include "PatchwellProperties.h"

#include "MessageUtils.h"
#include "PathConstants.h"

#include <cstring>
#include <limits>

namespace juce
{
//==============================================================================
namespace
{
// A value stored as elements is read back as the first element's text, written on one
// line; the framework's writer fails on an element that follows text (it asks for a line
// break where a single line has none).
bool elementAfterText(const XmlElement& e)
{
    bool text = false;
    for (auto* child : e.getChildIterator())
    {
        if (child->isTextElement())
            text = true;
        else if (text || elementAfterText(*child))
            return true;
    }
    return false;
}

// The framework reads a properties file itself: first the outer element of its first
// 8 KB (to see the tag), then the whole text, and it parses every value again when it
// saves (a value that reads as XML is written as elements). Its XML reader reads past the
// end of a text cut off inside a reference, and never returns from some texts that
// parseXmlFromOutside refuses, so a file in the XML form is only handed to it when its
// whole text is one parseXmlFromOutside takes, in well-formed UTF-8, with the outer
// element's start tag within the first 4,000 bytes (the framework writes "<PROPERTIES>")
// and no value it would fail to write again as text.
bool frameworkCanReadSettings(const File& file)
{
    MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData(bytes) || bytes.getSize() == 0)
        return true;

    if (bytes.getSize() >= 4)
    {
        const auto magic = (int) ByteOrder::littleEndianInt(bytes.getData());
        const bool plain = magic == (int) ByteOrder::makeInt('P', 'R', 'O', 'P');
        if (plain || magic == (int) ByteOrder::makeInt('C', 'P', 'R', 'P'))
        {
            // The binary form, read without the XML reader. The framework counts its
            // values down from the stored count, and the lowest int would overflow there.
            MemoryInputStream rest(addBytesToPointer(bytes.getData(), 4), bytes.getSize() - 4, false);
            GZIPDecompressorInputStream unpacked(rest);
            const int count = plain ? rest.readInt() : unpacked.readInt();
            return count != std::numeric_limits<int>::min();
        }
    }

    const auto* raw = static_cast<const char*>(bytes.getData());
    const auto length = strnlen(raw, bytes.getSize());
    String text;
    if (length >= 2 && (CharPointer_UTF16::isByteOrderMarkBigEndian(raw) || CharPointer_UTF16::isByteOrderMarkLittleEndian(raw)))
    {
        text = String::createStringFromData(raw, (int) bytes.getSize());
    }
    else
    {
        text = textFromWire(raw, length);
        const auto skip = length >= 3 && CharPointer_UTF8::isByteOrderMark(raw) ? 3u : 0u;
        if ((size_t) text.getNumBytesAsUTF8() != length - skip || std::memcmp(text.toRawUTF8(), raw + skip, length - skip) != 0)
            return false;
    }

    const auto doc = parseXmlFromOutside(text);
    if (doc == nullptr)
        return false;

    for (auto* value : doc->getChildWithTagNameIterator("VALUE"))
        if (auto* first = value->getFirstChildElement(); first != nullptr && elementAfterText(*first))
            return false;

    // The outer element starts where parseXmlFromOutside finds it; its start tag ends at
    // the first ">" outside the quotes of its attribute values.
    const char* const utf8 = text.toRawUTF8();
    const char* at = std::strchr(utf8, '<');
    while (at != nullptr && (at[1] == '?' || at[1] == '!'))
        at = std::strchr(at + 1, '<');
    char quote = 0;
    for (; at != nullptr && *at != 0 && at - utf8 < 4000; ++at)
    {
        if (quote != 0)
            quote = *at == quote ? 0 : quote;
        else if (*at == '"' || *at == '\'')
            quote = *at;
        else if (*at == '>')
            return true;
    }
    return false;
}

bool isWellFormed(const String& text)
{
    // Bytes against bytes: the framework's count and comparison decode the text, and a
    // broken sequence reads as its end.
    const char* const bytes = text.toRawUTF8();
    return std::strcmp(textFromWire(bytes, std::strlen(bytes)).toRawUTF8(), bytes) == 0;
}

// A key and value the framework's save can write so that the file reads again: both in
// well-formed UTF-8 (the binary form's texts are taken as they are), and a value with a
// "<" in it, which the save hands to the XML reader and writes as elements when it
// parses, a document parseXmlFromOutside takes with no element after text.
bool frameworkCanSave(const String& key, const String& value)
{
    if (! isWellFormed(key) || ! isWellFormed(value))
        return false;
    if (! value.containsChar('<'))
        return true;
    const auto doc = parseXmlFromOutside(value);
    return doc != nullptr && ! elementAfterText(*doc);
}

std::unique_ptr<PropertiesFile> openProperties(const File& file, const PropertiesFile::Options& o)
{
    auto where = file;
    if (! frameworkCanReadSettings(file))
    {
        const auto kept = file.getSiblingFile(file.getFileName() + ".bad");
        if (file.moveFileTo(kept))
            Logger::writeToLog(" settings, unreadable file kept as " + kept.getFullPathName() + ", using defaults");
        else
            where = File(); // neither read nor written
    }

    auto props = std::make_unique<PropertiesFile>(where, o);
    const ScopedLock sl(props->getLock());
    const auto keys = props->getAllProperties().getAllKeys();
    for (const auto& key : keys)
        if (! frameworkCanSave(key, props->getValue(key)))
            props->removeValue(key);
    return props;
}
} // namespace

PatchwellProperties::PatchwellProperties(const PropertiesFile::Options& o) : options(o) {}

PropertiesFile::Options PatchwellProperties::defaultOptions()
{
    PropertiesFile::Options o;
    o.applicationName = "app";
    o.filenameSuffix = ".settings";
    o.folderName = "";
    o.osxLibrarySubFolder = standalonePropertiesFolder;
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

File PatchwellProperties::getUserFile() const
{
    return userDataFolder().getChildFile(options.applicationName + options.filenameSuffix);
}

File PatchwellProperties::getCommonFile() const
{
    return commonDataFolder().getChildFile(options.applicationName + options.filenameSuffix);
}

void PatchwellProperties::openFiles()
{
    if (userProps == nullptr)
    {
        auto o = options;
        o.commonToAllUsers = false;
        const auto file = getUserFile();
        file.getParentDirectory().createDirectory();
        userProps = openProperties(file, o);
    }
    if (commonProps == nullptr)
    {
        auto o = options;
        o.commonToAllUsers = true;
        commonProps = openProperties(getCommonFile(), o);
    }
    userProps->setFallbackPropertySet(commonProps.get());
}

PropertiesFile* PatchwellProperties::getUserSettings()
{
    openFiles();
    return userProps.get();
}

PropertiesFile* PatchwellProperties::getCommonSettings()
{
    openFiles();
    return commonProps.get();
}

bool PatchwellProperties::saveIfNeeded()
{
    return (userProps == nullptr || userProps->saveIfNeeded()) && (commonProps == nullptr || commonProps->saveIfNeeded());
}

void PatchwellProperties::closeFiles()
{
    userProps.reset();
    commonProps.reset();
}

bool PatchwellProperties::decodeState(const String& stored, MemoryBlock& data)
{
    // A value of the binary form holds the file's bytes as they stood, which the
    // framework takes for UTF-8 unchecked: repaired before any character is looked at
    // (its scanners read past the end of a text that ends in a cut-off sequence).
    const char* const raw = stored.toRawUTF8();
    const auto text = textFromWire(raw, std::strlen(raw));
    const int dot = text.indexOfChar('.');
    const auto size = text.substring(0, dot);
    if (dot <= 0 || dot > 10 || ! size.containsOnly("0123456789"))
        return false;

    // Each digit holds 6 bits; the encoder writes just enough of them.
    const auto bytes = (uint64) size.getLargeIntValue();
    const auto digits = (uint64) (text.length() - dot - 1);
    if (bytes > digits * 6 / 8)
        return false;

    return data.fromBase64Encoding(text);
}
} // namespace juce
