/*
 * Builds the command and data messages of a file transfer for a FileOutbox to queue, and ends a
 * transfer's thread by asking it to exit and waiting until it has.
 */
#include "Transfers.h"

namespace Transfers
{
FileOutbox::MessagePtr command(int transferId, const juce::String& serverPath, Cmd::cmd_e cmd, juce::int64 totalFrames,
                               juce::int64 timeReference)
{
    auto m = std::make_shared<ClientAudio::msg_base>();
    m->set_id(ClientAudio::msg_base::AUDIO_FILE_CMD);
    auto* c = m->mutable_audio_file_cmd();
    c->set_transfer_id(transferId);
    c->set_file_name(serverPath.toStdString());
    c->set_cmd(cmd);
    c->set_total_frames(totalFrames);
    c->set_time_reference(timeReference);
    return m;
}

FileOutbox::MessagePtr data(int transferId, const void* bytes, size_t size)
{
    auto m = std::make_shared<ClientAudio::msg_base>();
    m->set_id(ClientAudio::msg_base::AUDIO_FILE_DATA);
    auto* d = m->mutable_audio_file_data();
    d->set_transfer_id(transferId);
    d->set_data(bytes, size);
    return m;
}

void stopThread(juce::Thread& thread, const juce::String& lateText, int waitMs)
{
    thread.signalThreadShouldExit();
    if (thread.waitForThreadToExit(waitMs))
        return;
    // waitMs only decides when lateness is logged; -1 then waits without limit, so a return from
    // here means the thread has ended.
    juce::Logger::writeToLog(" " + lateText);
    thread.waitForThreadToExit(-1);
}
} // namespace Transfers
