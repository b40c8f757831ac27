#pragma once
// What the transfers (uploads, capture streams, download requests, cancels) share:
// their two messages and the way their threads are stopped.
#include "FileLink.h"

#include <juce_core/juce_core.h>

namespace Transfers
{
using Cmd = ClientAudio::msg_audio_file_cmd;

// One AUDIO_FILE_CMD.
FileOutbox::MessagePtr command(int transferId, const juce::String& serverPath, Cmd::cmd_e cmd,
                               juce::int64 totalFrames = 0, juce::int64 timeReference = 0);
// One AUDIO_FILE_DATA with a copy of the bytes.
FileOutbox::MessagePtr data(int transferId, const void* bytes, size_t size);

// Asks a transfer thread to exit and waits until it has: the thread uses its object
// until it ends, so it is never freed under it. lateText is logged once when the thread
// takes longer than waitMs.
void stopThread(juce::Thread& thread, const juce::String& lateText, int waitMs = 1000);
} // namespace Transfers
