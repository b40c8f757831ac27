#pragma once
// Local audio files for the transfer tests: written with JUCE's own writers from the
// samples of WavPackTestStream.h, and read back as raw words for exact comparison.
#include "WavPackTestStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <memory>
#include <vector>

namespace pwtest
{
// Writes the samples (right-justified integers or float bit patterns, interleaved) as
// a WAV or AIFF file, by the name's extension. False when JUCE refuses.
inline bool writeAudioFile(const juce::File& file, const StreamSpec& s, const std::vector<int32_t>& samples)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::AudioFormat& format = file.hasFileExtension("aif;aiff") ? (juce::AudioFormat&) aiff : (juce::AudioFormat&) wav;
    auto out = std::make_unique<juce::FileOutputStream>(file);
    if (out->failedToOpen())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(out.get(), s.sampleRate, (unsigned) s.channels, s.bits, {}, 0));
    if (writer == nullptr)
        return false;
    out.release();

    std::vector<std::vector<int>> planar((size_t) s.channels, std::vector<int>((size_t) s.frames));
    for (int i = 0; i < s.frames; ++i)
        for (int c = 0; c < s.channels; ++c)
        {
            const auto v = samples[(size_t) i * (size_t) s.channels + (size_t) c];
            planar[(size_t) c][(size_t) i] = s.isFloat ? v : (int) ((juce::uint32) v << (32 - s.bits));
        }
    std::vector<const int*> ptrs;
    for (auto& c : planar)
        ptrs.push_back(c.data());
    ptrs.push_back(nullptr);
    return s.frames == 0 || writer->write(ptrs.data(), s.frames);
}

// A file as JUCE reads it: format figures and, per channel, the raw words (left-
// justified integers or float bit patterns).
struct AudioFileContent
{
    bool opened = false;
    juce::String formatName;
    int channels = 0;
    int bits = 0;
    bool isFloat = false;
    double sampleRate = 0;
    juce::int64 length = 0;
    juce::String timeReference; // "bwav time reference", "<none>" without one
    std::vector<std::vector<int>> data;

    bool operator==(const AudioFileContent& o) const
    {
        return opened == o.opened && channels == o.channels && bits == o.bits && isFloat == o.isFloat
               && sampleRate == o.sampleRate && length == o.length && data == o.data;
    }
};

inline AudioFileContent readAudioFile(const juce::File& file)
{
    AudioFileContent r;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return r;
    r.opened = true;
    r.formatName = reader->getFormatName();
    r.channels = (int) reader->numChannels;
    r.bits = (int) reader->bitsPerSample;
    r.isFloat = reader->usesFloatingPointData;
    r.sampleRate = reader->sampleRate;
    r.length = reader->lengthInSamples;
    r.timeReference = reader->metadataValues.getValue("bwav time reference", "<none>");
    r.data.assign((size_t) r.channels, std::vector<int>((size_t) r.length));
    std::vector<int*> dest;
    for (auto& c : r.data)
        dest.push_back(c.data());
    if (r.length > 0)
        reader->read(dest.data(), r.channels, 0, (int) r.length, false);
    return r;
}

// What a client sends as one upload: the WavPack bytes of its AUDIO_FILE_DATA, joined.
inline std::vector<int32_t> decodeStream(const std::string& bytes, int& channels, int& bits, bool& isFloat, int& rate)
{
    std::vector<int32_t> out;
    char error[256] = {};
    // Decode frame by frame, as the download side does.
    size_t at = 0;
    while (at + 32 <= bytes.size())
    {
        size_t end = at;
        for (;;)
        {
            const auto* p = reinterpret_cast<const juce::uint8*>(bytes.data()) + end;
            end += juce::ByteOrder::littleEndianInt(p + 4) + 8;
            if ((juce::ByteOrder::littleEndianInt(p + 24) & 0x1000) != 0 || end + 32 > bytes.size())
                break;
        }
        auto* wpc = WavpackOpenRawDecoder(const_cast<char*>(bytes.data() + at), (int32_t) (end - at), nullptr, 0, 0,
                                          error, OPEN_NORMALIZE, 0);
        if (wpc == nullptr)
            break;
        channels = WavpackGetNumChannels(wpc);
        bits = WavpackGetBitsPerSample(wpc);
        isFloat = (WavpackGetMode(wpc) & MODE_FLOAT) != 0;
        rate = (int) WavpackGetSampleRate(wpc);
        const auto n = WavpackGetNumSamplesInFrame(wpc);
        std::vector<int32_t> words((size_t) n * (size_t) channels);
        const auto got = WavpackUnpackSamples(wpc, words.data(), n);
        WavpackCloseFile(wpc);
        out.insert(out.end(), words.begin(), words.begin() + (long) got * channels);
        at = end;
    }
    return out;
}
} // namespace pwtest
