#include "AudioParameter.h"

#include "ParameterTable.h"

namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter(const pwparams::ParameterRow& row)
{
    const juce::ParameterID id(row.identifier, AudioParameter::versionHint);
    switch (row.kind)
    {
        case pwparams::ParameterKind::integer:
            return std::make_unique<juce::AudioParameterInt>(id, row.name, juce::roundToInt(row.minimum),
                                                             juce::roundToInt(row.maximum),
                                                             juce::roundToInt(row.defaultValue));
        case pwparams::ParameterKind::continuous:
            return std::make_unique<juce::AudioParameterFloat>(id, row.name, row.minimum, row.maximum,
                                                               row.defaultValue);
        case pwparams::ParameterKind::stepped:
            return std::make_unique<juce::AudioParameterFloat>(
                id, row.name, juce::NormalisableRange<float>(row.minimum, row.maximum, row.interval),
                row.defaultValue);
    }
    return {};
}
} // namespace

AudioParameter::AudioParameter(juce::AudioProcessorValueTreeState& state) : flushGate(state)
{
    const auto& table = pwparams::builtInParameterTable();
    // The table is checked by the tests; a line that cannot be read is left out.
    jassert(table.errors.isEmpty());

    // The state started its flush timer when it was made, and the message thread that
    // runs it need not be this one. Every parameter added grows the map that timer walks,
    // so it waits until all of them are in (the plug-in's processor holds it from the
    // moment the state is made). The state's layout constructor is no way out: it starts
    // the same timer before it adds the first parameter.
    auto& flushTimer = ParameterFlushGate::flushTimerOf(state);
    const bool flushing = flushTimer.isTimerRunning();
    flushTimer.stopTimer();

    ParameterList* list = nullptr;
    const juce::String* listKey = nullptr;
    int refused = 0;

    for (const auto& row : table.rows)
    {
        // Rows of one list are contiguous, so the map is searched once per list.
        if (list == nullptr || row.key != *listKey)
        {
            list = &parameterLists[row.key];
            listKey = &row.key;
        }

        // The value-tree state refuses an identifier it already holds and returns null;
        // such a parameter is not filed, so no list ever holds a null pointer.
        if (auto* added = state.createAndAddParameter(makeParameter(row)))
        {
            list->push_back(added);
            flushGate.watch(*added);
        }
        else
            ++refused;
    }
    // Identifiers must be unique (the tests check the table); a refused one is a table fault.
    jassert(refused == 0);
    juce::ignoreUnused(refused);

    // Running again at the rate the state starts with, unless its owner holds it.
    if (flushing)
        flushTimer.startTimerHz(10);
    flushGate.start();

    for (const char* type : { "AA_GAL", "AA_LOOP", "AA_ORION", "DOL_A361", "EU_LOOP", "FR_LOOP", "LYNX_LOOP",
                              "MY_ADDA", "PAC_MICRO", "WAVES_L2" })
        typesWithoutParameters.insert(juce::String(type));
}

const AudioParameter::ParameterList& AudioParameter::getParameters(const juce::String& shortName) const noexcept
{
    const auto found = parameterLists.find(shortName);
    if (found != parameterLists.end())
        return found->second;

    // Shared by every miss; a lookup never adds a key (several threads read the map).
    static const ParameterList noParameters;
    return noParameters;
}
