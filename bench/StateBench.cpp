// Cost of saving and restoring the plug-in state of one processor with every host
// parameter: a host saves and restores on its own thread, and a slow restore holds it.
// Prints "name: value unit" lines.
#include "BenchSupport.h"
#include "MainProcessor.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int loads = argc > 1 ? juce::jmax(1, atoi(argv[1])) : 200;

    auto processor = std::make_unique<MainProcessor>();
    processor->prepareToPlay(48000.0, 512);

    juce::MemoryBlock saved;
    processor->getStateInformation(saved);

    std::vector<double> saveMs, loadMs;
    for (int i = 0; i < loads; ++i)
    {
        loadMs.push_back(1000.0 * bench::secondsOf([&] { processor->setStateInformation(saved.getData(), (int) saved.getSize()); }));
        juce::MemoryBlock again;
        saveMs.push_back(1000.0 * bench::secondsOf([&] { processor->getStateInformation(again); }));
    }
    std::printf("state_bytes: %d bytes\n", (int) saved.getSize());
    std::printf("state_save_time: %.3f ms\n", bench::median(saveMs));
    std::printf("state_load_time: %.3f ms\n", bench::median(loadMs));
    std::printf("state_children_after_loads: %d children\n", processor->getValueTreeState().state.getNumChildren());
    return 0;
}
