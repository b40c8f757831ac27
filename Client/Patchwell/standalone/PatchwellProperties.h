#pragma once
// The standalone program's properties files.
//
// PatchwellProperties plays the part of the framework's ApplicationProperties with the
// files in this product's own folders instead of generic ones: the per-user file is
// <per-user folder>/app.settings and the common one, read as a fallback for keys the
// user's file lacks and never written, <common folder>/app.settings (the folders of
// PathConstants.h, with their environment overrides). The options are the framework's
// XML properties format, written 3000 ms after the last change and at shutdown.
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace juce
{
class PatchwellProperties
{
public:
    explicit PatchwellProperties(const PropertiesFile::Options& options);

    // The framework's options of the program's file ("app", ".settings", XML, 3000 ms).
    static PropertiesFile::Options defaultOptions();
    // Where the per-user and the common file live.
    File getUserFile() const;
    File getCommonFile() const;

    // Both open on first use; the user's falls back to the common one. A file the
    // framework's reader would read past the end of or never finish is kept aside as
    // app.settings.bad (the program starts without it), and values its save would trip
    // on are left out.
    PropertiesFile* getUserSettings();
    PropertiesFile* getCommonSettings();
    // The user's file if it changed, then the common one (when the first save did not fail).
    bool saveIfNeeded();
    void closeFiles();

    // The stored processor state (the framework's base-64 form, "<size>.<digits>") into
    // data; false for a text that is not one, or whose size is more than its digits hold
    // (the framework's decoder would reserve any size, a negative one included).
    static bool decodeState(const String& text, MemoryBlock& data);

private:
    void openFiles();

    PropertiesFile::Options options;
    std::unique_ptr<PropertiesFile> userProps, commonProps;
};
} // namespace juce
