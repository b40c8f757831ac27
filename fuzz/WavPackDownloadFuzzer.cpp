// A streamed download as the server sends it: START_TRANSFER, the WavPack stream in
// AUDIO_FILE_DATA pieces of the sizes the input gives, END_TRANSFER, all through the
// file manager's dispatch. The first byte picks the local file type and whether the
// announced length is given. The local file, when one is left, must be readable.
#include "FuzzSupport.h"

#include "CFSMgr.h"
#include "FileLinkStub.h"
#include "MessageUtils.h"
#include "WavPackTestStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
using Msg = ClientAudio::msg_base;
using Cmd = ClientAudio::msg_audio_file_cmd;

std::shared_ptr<Msg> command(Cmd::cmd_e cmd, const std::string& name, juce::int64 totalFrames)
{
    auto m = std::make_shared<Msg>();
    m->set_id(Msg::AUDIO_FILE_CMD);
    auto* c = m->mutable_audio_file_cmd();
    c->set_cmd(cmd);
    c->set_transfer_id(3);
    c->set_file_name(name);
    c->set_total_frames(totalFrames);
    return m;
}

std::string stream(const pwtest::StreamSpec& spec)
{
    return pwtest::encode(spec, pwtest::makeSamples(spec, 7));
}

// The stream cut into pieces of 1, 7, 300 and the rest bytes.
std::string seedOf(uint8_t head, const std::string& bytes)
{
    std::string out(1, (char) head);
    size_t at = 0;
    for (size_t n : { (size_t) 1, (size_t) 7, (size_t) 300, bytes.size() })
    {
        const auto take = std::min(n, bytes.size() - at);
        out += pwfuzz::piece(bytes.substr(at, take));
        at += take;
    }
    return out;
}
} // namespace

std::vector<pwfuzz::Seed> pwfuzz::seeds()
{
    pwtest::StreamSpec stereo16;
    stereo16.frames = 2000;
    stereo16.blockSamples = 500;
    pwtest::StreamSpec mono24 = stereo16;
    mono24.channels = 1;
    mono24.bits = 24;
    pwtest::StreamSpec float32 = stereo16;
    float32.bits = 32;
    float32.isFloat = true;
    float32.frames = 600;
    return { { "stereo-16-wav", seedOf(0x01, stream(stereo16)) },
             { "mono-24-aiff", seedOf(0x02, stream(mono24)) },
             { "float-32-wav-unknown-length", seedOf(0x00, stream(float32)) } };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* formats = []
    {
        auto* f = new juce::AudioFormatManager();
        f->registerBasicFormats();
        return f;
    }();

    pwfuzz::Pieces in(data, size);
    const uint8_t head = in.byte();
    const std::string name = (head & 2) != 0 ? "Bounces/take.aif" : "Bounces/take.wav";
    const juce::int64 frames = (head & 1) != 0 ? 2000 : 0;
    const auto local = pwfuzz::scratch().getChildFile("downloads").getChildFile(name.substr(8));
    local.deleteFile();

    {
        pwfuzz::FileLinkStub link;
        link.settings["recorderWavDir"] = pwfuzz::scratch().getChildFile("downloads").getFullPathName();
        CFSMgr mgr(link, link);
        try
        {
            mgr.handleMessage(command(Cmd::START_TRANSFER, name, frames));
            std::string piece;
            while (in.next(piece))
            {
                auto m = std::make_shared<Msg>();
                m->set_id(Msg::AUDIO_FILE_DATA);
                m->mutable_audio_file_data()->set_transfer_id(3);
                m->mutable_audio_file_data()->set_data(piece);
                mgr.handleMessage(m);
                link.runPosted();
            }
            mgr.handleMessage(command(Cmd::END_TRANSFER, name, frames));
            link.runPosted();
        }
        catch (const std::runtime_error&)
        {
            // what the session's queue does with it: logged, the link dropped
        }
    }

    if (local.existsAsFile())
    {
        std::unique_ptr<juce::AudioFormatReader> reader(formats->createReaderFor(local));
        pwfuzz::check(reader != nullptr, "a kept download is a readable audio file");
        if (frames > 0)
            pwfuzz::check(reader->lengthInSamples == frames, "a kept download has its announced length");
    }
    return 0;
}
