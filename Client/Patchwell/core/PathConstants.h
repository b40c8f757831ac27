#pragma once
// Product folders and version, shared by every part of the program.
//
// Folder constants are relative paths with forward slashes, each ending in "/";
// join them onto a known folder from AppFolders:
//   appDataFolder            "Application Support/Velmora/Patchwell/"
//   equipmentImageFolder     appDataFolder + "Images/Equipment/"            (common)
//   thumbImageFolder         appDataFolder + "Images/Thumbs/"               (common)
//   serverBackgroundFolder   appDataFolder + "Images/Servers/Backgrounds/"  (common)
//   serverConverterFolder    appDataFolder + "Images/Servers/Converters/"   (common)
//   serverLogoFolder         appDataFolder + "Images/Servers/Logos/"        (common)
// They are constant-initialised character arrays, so they are usable from any
// thread and from other static initialisers.
//
// Ready-made locations (environment overrides applied, see AppFolders.h):
//   userDataFolder()     <per-user application data>/appDataFolder
//   commonDataFolder()   <common application data>/appDataFolder
//   commonImageFolder(c) <common application data>/c, for c one of the image folders
//   userSettingsFile()   userDataFolder()/"user.xml"
//   userPresetsFile()    userDataFolder()/"presets.xml"
//   factoryPresetsFile() commonDataFolder()/"presets.xml"
//   defaultLogFile()     <desktop>/"Velmora.txt"
//
// standalonePropertiesFolder: "Application Support/Velmora/Patchwell" (no trailing
// "/"), the folder name given to the framework's properties file in the standalone
// program.
//
// Version: versionText "8.3.13"; packedVersion 525069
// (major * 65536 + minor * 256 + patch, 0x08030D).
//
// findParentEditor(c): the component pop-up menus attach to: none for no component
// and in the AAX build; c itself when it has no parent; else the nearest ancestor
// that is a juce::AudioProcessorEditor; else c's top-level ancestor. Message thread.
#include <juce_core/juce_core.h>

namespace juce
{
class Component;
}

inline constexpr char appDataFolder[] = "Application Support/Velmora/Patchwell/";
inline constexpr char equipmentImageFolder[] = "Application Support/Velmora/Patchwell/Images/Equipment/";
inline constexpr char thumbImageFolder[] = "Application Support/Velmora/Patchwell/Images/Thumbs/";
inline constexpr char serverBackgroundFolder[] = "Application Support/Velmora/Patchwell/Images/Servers/Backgrounds/";
inline constexpr char serverConverterFolder[] = "Application Support/Velmora/Patchwell/Images/Servers/Converters/";
inline constexpr char serverLogoFolder[] = "Application Support/Velmora/Patchwell/Images/Servers/Logos/";

inline constexpr char standalonePropertiesFolder[] = "Application Support/Velmora/Patchwell";

inline constexpr char userSettingsFileName[] = "user.xml";
inline constexpr char presetsFileName[] = "presets.xml";
inline constexpr char defaultLogFileName[] = "Velmora.txt";

inline constexpr char versionText[] = "8.3.13";
inline constexpr int versionMajor = 8;
inline constexpr int versionMinor = 3;
inline constexpr int versionPatch = 13;
inline constexpr int packedVersion = versionMajor * 65536 + versionMinor * 256 + versionPatch;

juce::File userDataFolder();
juce::File commonDataFolder();
juce::File commonImageFolder(const char* imageFolder);
juce::File userSettingsFile();
juce::File userPresetsFile();
juce::File factoryPresetsFile();
juce::File defaultLogFile();

juce::Component* findParentEditor(juce::Component* component);
