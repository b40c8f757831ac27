// AUDIO_FILE_STATUS trees and AUDIO_FILE_PROPERTY updates as the server sends them, in
// the order the input gives, through the file manager's dispatch, each followed by the
// queries the tabs run over the tree.
#include "FuzzSupport.h"

#include "CFSMgr.h"
#include "FileLinkStub.h"

namespace
{
using Msg = ClientAudio::msg_base;

// The leading S marks a status piece. The target strips one byte and hands the rest to set_status
// as it stands, so the XML needs no escaping.
std::string status(const std::string& xml)
{
    return pwfuzz::piece("S" + xml);
}

std::string property(const std::string& path, const std::string& name, const std::string& value)
{
    // The two NULs are added as chars, which std::string keeps. They are the separators the target
    // looks for after dropping the P, so path and name must hold no NUL themselves, while value
    // may.
    return pwfuzz::piece("P" + path + '\0' + name + '\0' + value);
}

void walk(const juce::ValueTree& node, const juce::String& path, CFSMgr& mgr, int depth)
{
    // Bounds this function's own recursion: nodes more than 64 levels below the root are not
    // queried.
    if (depth > 64)
        return;
    CFSMgr::hasFiles(node);
    CFSMgr::hasBusyEntries(node);
    CFSMgr::totalSize(node);
    mgr.getPeaks(path);
    for (int i = 0; i < node.getNumChildren(); ++i)
    {
        const auto child = node.getChild(i);
        // The root contributes an empty path, so the seeded mix.wav is asked for as
        // "/Bounces/mix.wav". A child without a name property still adds its slash.
        walk(child, path + "/" + child.getProperty("name").toString(), mgr, depth + 1);
    }
}
} // namespace

std::vector<pwfuzz::Seed> pwfuzz::seeds()
{
    const std::string tree = R"(<root owner="me"><dir name="Bounces"><file name="mix.wav" size="1200" duration_ms="42")"
                             R"( samples="480000" sample_rate="48000" bit_depth="24" state="uploading"/></dir>)"
                             R"(<dir name="Captures"><dir name="Deep"><file name="a.wav" size="-1"/></dir></dir></root>)";
    // Repeats mix.wav with a new size, adds new.wav with a fractional size and a huge sample
    // count, and leaves Captures out, so the merge meets changed, new and absent entries.
    const std::string changed = R"(<root owner="me"><dir name="Bounces"><file name="mix.wav" size="1300"/>)"
                                R"(<file name="new.wav" size="12.9" total_samples="1e30"/></dir></root>)";
    return { { "tree-then-merge", status(tree) + status(changed) },
             { "tree-then-properties", status(tree) + property("Bounces/mix.wav", "state", "busy")
                                          + property("Bounces/mix.wav", "size", "77") + property("nowhere", "x", "y") },
             { "not-xml-then-tree", status("not xml <") + status(tree) } };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pwfuzz::FileLinkStub link;
    // Built anew for each input, so no tree carries over. The link is declared first and therefore
    // outlives the manager that was given it.
    CFSMgr mgr(link, link);
    pwfuzz::Pieces in(data, size);
    std::string piece;
    while (in.next(piece))
    {
        auto m = std::make_shared<Msg>();
        if (! piece.empty() && piece[0] == 'P')
        {
            const auto body = piece.substr(1);
            const auto a = body.find('\0');
            const auto b = a == std::string::npos ? std::string::npos : body.find('\0', a + 1);
            m->set_id(Msg::AUDIO_FILE_PROPERTY);
            auto* p = m->mutable_audio_file_property();
            p->set_file_name(body.substr(0, a));
            // With one NUL, b is npos and the count is huge, which substr clips to the end: "f",
            // NUL, "size" gives the name "size" and an empty value. With no NUL the whole body is
            // the file name.
            p->set_property(a == std::string::npos ? std::string() : body.substr(a + 1, b - a - 1));
            p->set_value(b == std::string::npos ? std::string() : body.substr(b + 1));
        }
        else
        {
            m->set_id(Msg::AUDIO_FILE_STATUS);
            m->mutable_audio_file_status()->set_status(piece.empty() ? piece : piece.substr(1));
        }
        try
        {
            mgr.handleMessage(m);
            // Runs before the queries, so they see what the posted work did. If handleMessage
            // throws, this is skipped and the work waits for the next piece that gets here.
            link.runPosted();
        }
        catch (const std::runtime_error&)
        {
        }
        // Taken only after the posted work has run, and held until the end of this round, so the
        // tree cannot change under the walk for anyone who honours the lock.
        const juce::ScopedLock sl(mgr.getLock());
        walk(mgr.tree, {}, mgr, 0);
        mgr.hasQueuedUploads();
        mgr.isBouncing();
    }
    return 0;
}
