// presets.xml as the user's folder may hold it: the input is the user file (the
// factory file is a fixed one). The store reads it for a server, every lookup the
// equipment tab makes runs over both trees, a new preset is saved, and a second store
// reading the file finds that preset.
#include "FuzzSupport.h"

#include "PresetStore.h"

namespace
{
juce::File factoryFile()
{
    return pwfuzz::scratch().getChildFile("factory-presets.xml");
}

void writeFactory()
{
    const auto file = factoryFile();
    // The scratch folder belongs to this process, so the first call writes the file and later
    // inputs reuse it.
    if (file.existsAsFile())
        return;
    file.replaceWithText(R"(<?xml version="1.0" encoding="UTF-8"?>
<Top><Server name="Velmora"><RackPresets><Category name="Mastering"><Preset name="Warm"/></Category></RackPresets></Server>
<Equipment><Equip name="UA_1176"><Preset name="Vocal"><PARAM id="3" name="Input" value="0.5"/></Preset></Equip></Equipment></Top>
)");
}

void walk(PresetStore& store)
{
    for (auto* equipment : { store.getFactoryEquipment(), store.getUserEquipment() })
    {
        // A store may have no equipment tree on either side; that side is skipped.
        if (equipment == nullptr)
            continue;
        juce::StringArray models;
        for (auto* e : equipment->getChildIterator())
            models.add(e->getStringAttribute("name"));
        // Each preset name the store lists for a model is looked up again by that name. An Equip
        // without a name attribute adds an empty model name, so that case is queried too.
        for (const auto& model : models)
            for (const auto& name : PresetStore::getEquipPresets(equipment, model))
                PresetStore::findEquipPreset(equipment, model, name);
    }
    for (auto* rack : { store.getFactoryRackPresets(), store.getUserRackPresets() })
        if (rack != nullptr)
            PresetStore::findChainPreset(rack, "Warm");
}

std::string productFile()
{
    writeFactory();
    const auto user = pwfuzz::scratch().getChildFile("seed-presets.xml");
    // Removes what an earlier call left, so the seed holds only the presets added below.
    user.deleteFile();
    {
        // The inner block ends the store's life before the file is read back.
        PresetStore store(factoryFile(), user);
        store.setProblemHandler([](const juce::String&) {});
        store.setServer("Velmora");
        // The lambda edits the user tree in place: one chain preset in a new category for the
        // server set above, and one equipment preset with a single parameter.
        store.changeUserPresets([](PresetStore::UserTree& t) {
            auto* category = t.rackPresets.createNewChildElement("Category");
            category->setAttribute("name", "Mine");
            category->createNewChildElement("Preset")->setAttribute("name", "Late night");
            // The result is used without a null test, so getEquipElement must supply an element
            // even for a model the tree does not have yet.
            auto* equip = PresetStore::getEquipElement(&t.equipment, "SW_COMP");
            auto* preset = equip->createNewChildElement("Preset");
            preset->setAttribute("name", "Glue");
            auto* param = preset->createNewChildElement("PARAM");
            param->setAttribute("id", 2);
            param->setAttribute("name", "Ratio");
            param->setAttribute("value", 0.25);
        });
    }
    return user.loadFileAsString().toStdString();
}
} // namespace

std::vector<pwfuzz::Seed> pwfuzz::seeds()
{
    // The first seed is real store output, so mutations start from the layout the store writes.
    // The second has elements without names, an empty Velmora entry and text inside an Equip; the
    // third breaks off inside a tag.
    return { { "written-by-the-product", productFile() },
             { "other-server-and-odd-tags", R"(<Top><Server name="Fernhall"><RackPresets><Preset/></RackPresets></Server>)"
                                            R"(<Server name="Velmora"/><Equipment><Equip/><Equip name="UA_1176">x</Equip>)"
                                            R"(</Equipment></Top>)" },
             { "not-xml", "<Top><Server" } };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeFactory();
    const auto user = pwfuzz::scratch().getChildFile("presets.xml");
    // The path is the same for every input, so a .bad file left by an earlier one is removed
    // before this one starts.
    user.getSiblingFile("presets.xml.bad").deleteFile();
    // For an empty input JUCE's replaceWithData deletes the file instead of writing an empty one,
    // so the store then starts without a user file.
    pwfuzz::check(user.replaceWithData(data, size), "input written");

    {
        PresetStore store(factoryFile(), user);
        store.setProblemHandler([](const juce::String&) {});
        store.setServer("Velmora");
        // Walks the trees as read from the input; the second walk covers them after the change.
        walk(store);
        store.changeUserPresets([](PresetStore::UserTree& t) {
            // The input may already hold a FUZZ_UNIT entry; the marker is then added to whatever
            // element the store returns for it.
            auto* equip = PresetStore::getEquipElement(&t.equipment, "FUZZ_UNIT");
            equip->createNewChildElement("Preset")->setAttribute("name", "fuzz-marker");
        });
        walk(store);
    }

    // Opened only after the first store is destroyed, so the marker can reach it through the file
    // alone.
    PresetStore again(factoryFile(), user);
    again.setProblemHandler([](const juce::String&) {});
    again.setServer("Velmora");
    // Must hold for every input, including one that is not XML: an unreadable user file may not
    // stop a later save from being read back.
    pwfuzz::check(PresetStore::findEquipPreset(again.getUserEquipment(), "FUZZ_UNIT", "fuzz-marker") != nullptr,
                  "a saved preset is read back");
    return 0;
}
