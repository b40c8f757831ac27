// Cost of the host parameter table: a processor whose value-tree state AudioParameter
// fills with every host parameter, against a bare processor that adds the same
// parameters itself through addParameter. Prints "name: value unit" lines.
#include "AudioParameter.h"
#include "BareProcessor.h"
#include "ParameterTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <vector>

namespace
{
using EmptyProcessor = pwtest::BareProcessor;

// As the plug-in does it: state without a layout, the table, then the state tree.
struct TableProcessor : EmptyProcessor
{
    // Default initialisers run in declaration order, so the state exists before the table fills
    // it, and the constructor body sets the tree only after both.
    juce::AudioProcessorValueTreeState state { *this, nullptr };
    AudioParameter table { state };
    TableProcessor() { state.state = juce::ValueTree("Patchwell"); }
};

// Builds a fresh parameter for one row and hands the caller ownership through the raw pointer:
// BareProcessor passes it to addParameter, StateOnlyProcessor wraps it in a unique_ptr.
juce::RangedAudioParameter* makeParameter(const pwparams::ParameterRow& row)
{
    const juce::ParameterID id(row.identifier, AudioParameter::versionHint);
    switch (row.kind)
    {
        case pwparams::ParameterKind::integer:
            return new juce::AudioParameterInt(id, row.name, juce::roundToInt(row.minimum),
                                               juce::roundToInt(row.maximum), juce::roundToInt(row.defaultValue));
        case pwparams::ParameterKind::continuous:
            return new juce::AudioParameterFloat(id, row.name, row.minimum, row.maximum, row.defaultValue);
        case pwparams::ParameterKind::stepped:
            // The interval makes values snap: a row from 0 to 10 with interval 0.5 allows 21
            // values, where the continuous kind has no step.
            return new juce::AudioParameterFloat(
                id, row.name, juce::NormalisableRange<float>(row.minimum, row.maximum, row.interval), row.defaultValue);
    }
    // Reached only when kind holds none of the three values above.
    return nullptr;
}

// The same parameters, added one by one without a value-tree state or an index.
struct BareProcessor : EmptyProcessor
{
    BareProcessor()
    {
        for (const auto& row : pwparams::builtInParameterTable().rows)
            addParameter(makeParameter(row));
    }
};

// The same parameters in a value-tree state with its tree, but without the index:
// what the value-tree state itself costs.
struct StateOnlyProcessor : EmptyProcessor
{
    juce::AudioProcessorValueTreeState state { *this, nullptr };
    StateOnlyProcessor()
    {
        for (const auto& row : pwparams::builtInParameterTable().rows)
            state.createAndAddParameter(std::unique_ptr<juce::RangedAudioParameter>(makeParameter(row)));
        state.state = juce::ValueTree("Patchwell");
    }
};

// Bytes in blocks malloc has handed out; memory the allocator keeps free for reuse is not
// included.
size_t heapInUse() { return mallinfo2().uordblks; }

template <typename Processor>
double constructMs()
{
    const auto start = std::chrono::steady_clock::now();
    auto processor = std::make_unique<Processor>();
    const auto end = std::chrono::steady_clock::now();
    // A different count would mean the processors no longer do the same work; the warning goes to
    // stderr, apart from the figures, and the run continues.
    if (processor->getParameters().size() != 1895)
        std::fprintf(stderr, "unexpected parameter count %d\n", processor->getParameters().size());
    return std::chrono::duration<double, std::milli>(end - start).count();
}

template <typename Processor>
double heapKiB()
{
    const auto before = heapInUse();
    auto processor = std::make_unique<Processor>();
    // Read while the processor is alive, so the difference includes the object itself and whatever
    // its construction left allocated.
    const auto after = heapInUse();
    return double(after - before) / 1024.0;
}

// Sorts its own copy, so the caller's order survives. The 31 rounds give index 15, with 15 values
// on either side; an even count gives the upper of the two middle values. The vector must not be
// empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    {
        // Comes before any processor is built, so the table's first use in main falls inside this
        // timing and not in a constructor's.
        const auto start = std::chrono::steady_clock::now();
        const auto& table = pwparams::builtInParameterTable();
        const auto end = std::chrono::steady_clock::now();
        std::printf("parameter_table_parse_time: %.3f ms\n", std::chrono::duration<double, std::milli>(end - start).count());
        if (! table.errors.isEmpty())
            std::fprintf(stderr, "%s\n", table.errors.joinIntoString("\n").toRawUTF8());
    }

    constexpr int rounds = 31;
    std::vector<double> withTable, bare, stateOnly;
    // These three results are discarded, so one-time costs of a first construction stay out of the
    // medians.
    constructMs<TableProcessor>(); // warm-up
    constructMs<BareProcessor>();
    constructMs<StateOnlyProcessor>();
    // The three kinds alternate within each round, so a slow stretch of the machine falls on all
    // of them rather than on one.
    for (int i = 0; i < rounds; ++i)
    {
        withTable.push_back(constructMs<TableProcessor>());
        bare.push_back(constructMs<BareProcessor>());
        stateOnly.push_back(constructMs<StateOnlyProcessor>());
    }
    const auto tableMs = median(withTable), bareMs = median(bare), stateMs = median(stateOnly);
    std::printf("parameter_processor_construct_time: %.3f ms\n", tableMs);
    std::printf("bare_processor_construct_time: %.3f ms\n", bareMs);
    std::printf("state_only_processor_construct_time: %.3f ms\n", stateMs);
    // Above 1 means the table costs more: 3 ms against 2 ms prints 1.50 x.
    std::printf("parameter_processor_construct_ratio_to_bare: %.2f x\n", tableMs / bareMs);
    std::printf("parameter_processor_construct_ratio_to_state_only: %.2f x\n", tableMs / stateMs);

    // Measured after the timing rounds, when allocations made once and kept already exist and so
    // do not count towards the first processor. Each processor is destroyed before the next
    // reading begins.
    const auto tableKiB = heapKiB<TableProcessor>(), bareKiB = heapKiB<BareProcessor>(),
               stateKiB = heapKiB<StateOnlyProcessor>();
    std::printf("parameter_processor_heap: %.1f KiB\n", tableKiB);
    std::printf("bare_processor_heap: %.1f KiB\n", bareKiB);
    std::printf("state_only_processor_heap: %.1f KiB\n", stateKiB);
    std::printf("parameter_processor_heap_ratio_to_bare: %.2f x\n", tableKiB / bareKiB);
    std::printf("parameter_processor_heap_ratio_to_state_only: %.2f x\n", tableKiB / stateKiB);
    return 0;
}
