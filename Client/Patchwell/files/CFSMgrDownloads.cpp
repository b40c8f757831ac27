#include "CFSMgr.h"

#include "AudioFileReceive.h"

void CFSMgr::queueDownload(const juce::String&) {}
void CFSMgr::downloadEntry(const juce::String&) {}
void CFSMgr::collectFolderDownloads(const juce::ValueTree&, const juce::String&, const juce::File&, int,
                                    juce::StringArray&) {}
void CFSMgr::startNextDownload() {}
void CFSMgr::handleFileCmd(const ClientAudio::msg_audio_file_cmd&) {}
void CFSMgr::handleFileData(const ClientAudio::msg_audio_file_data&) {}
