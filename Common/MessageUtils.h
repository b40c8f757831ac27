#pragma once

// Envelope helpers shared by every user of the two links: naming message types
// for log lines, making envelopes, serialising them and parsing payloads.

#include "ClientAudioIntf.pb.h"
#include "SourceAudioIntf.pb.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string>

using MessagePtr = std::shared_ptr<ClientAudio::msg_base>;
using SourceMessagePtr = std::shared_ptr<SourceAudio::msg_base>;

// The type name for log lines: the id_e value name for 0..71 (46 reads
// "CFS_SEND_STATE"), otherwise "UNKNOWN_MSG id: " and the number.
juce::String messageTypeName (int id);

// A new envelope with only its id set; fill the member through its mutable_ accessor.
MessagePtr makeMessage (ClientAudio::msg_base::id_e id);
SourceMessagePtr makeSourceMessage (SourceAudio::msg_base::id_e id);

// Serialise any message. The MemoryBlock is resized to the exact size; the string
// keeps its capacity between calls, so a reused buffer does not allocate again.
// False when the message cannot be serialised (above protobuf's 2 GB limit).
bool serialiseMessage (const google::protobuf::MessageLite& message, juce::MemoryBlock& out);
bool serialiseMessage (const google::protobuf::MessageLite& message, std::string& buffer);
juce::MemoryBlock serialiseMessage (const google::protobuf::MessageLite& message); // empty on failure

// Parse a received payload into a fresh envelope. Never null: a payload that
// stops parsing part-way yields the fields read before the fault; parsedCleanly
// (when given) tells whether the whole payload parsed.
MessagePtr parseMessage (const void* data, size_t numBytes, bool* parsedCleanly = nullptr);
MessagePtr parseMessage (const juce::MemoryBlock& payload, bool* parsedCleanly = nullptr);
// The same parse into a message the caller keeps from call to call (no envelope or
// reference count of its own each time; the one-of body is still made anew by the parse).
bool parseMessageInto (ClientAudio::msg_base& message, const void* data, size_t numBytes);
bool parseMessageInto (ClientAudio::msg_base& message, const juce::MemoryBlock& payload);

// Text from outside (a peer's message field, a reply body, a file, a saved state) as
// a String: the UTF-8 text up to its first zero byte, without a leading byte-order
// mark, with every byte that does not belong to a well-formed UTF-8 sequence replaced
// by U+FFFD. The framework's own conversion trusts its input, and its text scanners
// read past the end of a string that ends in a cut-off sequence.
juce::String textFromWire (const void* data, size_t numBytes);
juce::String textFromWire (const std::string& bytes);

// An XML document from outside, parsed; null when it does not parse, and also:
// - when a processing instruction ("<?...?>") follows the start of its root element
//   (the framework's parser never returns from some of those: text after one inside an
//   element; the product never writes one there);
// - when checkOutsideXml finds a malformed reference or nesting deeper than
//   maxOutsideXmlDepth (the framework's parser reads past the end of its text on the
//   first and runs out of stack on the second);
// - when its document type declaration declares entities (the framework parses an
//   entity's value with the same reader; outside entities are never expanded);
// - when an element names one attribute twice (a value tree made from it would read
//   one value and save the other).
std::unique_ptr<juce::XmlElement> parseXmlFromOutside (const juce::String& text);

// The framework's parser run over a copy of the text that it reads no further than, so
// that what checkOutsideXml misses cannot make it read foreign memory:
// - the copy's buffer holds zerosPastOutsideXml zero bytes past its terminator: wherever
//   the reader steps past the end (after "&#x" at the end, over a cut-off UTF-8
//   sequence) it lands on zeros of the copy and stops there;
// - every "&" directly before "<" is followed by a byte 1 in the copy: the reader takes
//   an unknown entity's name up to the next ";" and parses it again as elements, in a
//   string of its own that no copy could pad, when the name starts with "<". Well-formed
//   text holds "&<" only in comments, processing instructions, the document type
//   declaration (none of them reaches the tree) and CDATA sections, whose text gets its
//   "&<" back; no well-formed text holds a byte 1. Only a section's text does: a text
//   whose references make "&", U+0001, "<" keeps them (a second parse with another mark
//   tells the texts the marks reached, run only when a text holds the marked form).
// parseXmlFromOutside parses this way; well-formed text parses as juce::parseXML parses it.
std::unique_ptr<juce::XmlElement> parseXmlInOwnCopy (const juce::String& text);

// The reader steps at most four bytes past a terminator (over a lead byte just before
// it; "&#x" at the end steps one), then stands on a zero and reads no further.
constexpr size_t zerosPastOutsideXml = 16;

// How deep outside XML may nest: far deeper than anything the product reads or writes,
// far shallower than a thread's stack allows the framework's recursive parser.
constexpr int maxOutsideXmlDepth = 256;

enum class OutsideXmlCheck { fine, badReference, tooDeep, nonAsciiMarkup };

// Walks UTF-8 text as the framework's XML reader would and says whether an "&" it would
// read is not a complete reference ("&name;", "&#digits;", "&#xhex;"; comments, CDATA
// sections and processing instructions aside), the elements nest deeper than maxDepth,
// or a tag holds a character above ASCII outside its values (the reader asks the locale
// whether one is a letter or white space there, so how it reads the rest is not known).
// Well-formed documents within the depth whose names are ASCII are fine.
OutsideXmlCheck checkOutsideXml (const char* text, int maxDepth);

// A number from outside (a JSON reply's field) as an int: the value when it is one,
// 0 for a number outside the int range, infinities and NaN (the framework's own
// conversion of those is undefined), texts as their leading integer.
int intFromOutside (const juce::var& value);

// Parse a payload of the local source link; null when it does not parse.
SourceMessagePtr parseSourceMessage (const void* data, size_t numBytes);
SourceMessagePtr parseSourceMessage (const juce::MemoryBlock& payload);
