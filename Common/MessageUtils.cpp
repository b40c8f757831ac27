#include "MessageUtils.h"

#include <limits>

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

MessagePtr parseMessage (const void* data, size_t numBytes, bool* parsedCleanly)
{
    auto message = std::make_shared<ClientAudio::msg_base>();
    bool ok = false;

    if (numBytes <= static_cast<size_t> (std::numeric_limits<int>::max()))
        ok = message->ParseFromArray (data, static_cast<int> (numBytes));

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

juce::String textFromWire (const void* data, size_t numBytes)
{
    const auto* p = static_cast<const char*> (data);
    const auto* end = p + numBytes;

    for (auto* z = p; z < end; ++z)
        if (*z == 0)
            end = z;

    const auto size = (size_t) (end - p);

    if (size <= (size_t) std::numeric_limits<int>::max()
         && juce::CharPointer_UTF8::isValidString (p, (int) size))
        return juce::String::fromUTF8 (p, (int) size);

    juce::String out;
    out.preallocateBytes (size + size / 2);

    while (p < end)
    {
        const auto lead = (juce::uint8) *p;
        const int length = lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3
                         : (lead & 0xf8) == 0xf0 ? 4 : 0;

        if (length > 0 && end - p >= length && juce::CharPointer_UTF8::isValidString (p, length))
        {
            out += juce::String::fromUTF8 (p, length);
            p += length;
        }
        else
        {
            out += juce::String::charToString ((juce::juce_wchar) 0xfffd);
            ++p;
        }
    }

    return out;
}

juce::String textFromWire (const std::string& bytes)
{
    return textFromWire (bytes.data(), bytes.size());
}
