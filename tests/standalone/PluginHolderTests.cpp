// The standalone plug-in holder: how device blocks reach the processor (split, muted),
// what it keeps in the properties file, which device it opens, and the silent device.
#include <gtest/gtest.h>

#include "BareProcessor.h"
#include "FakeDeviceType.h"
#include "LogCapture.h"
#include "MainProcessor.h"
#include "PatchwellApp.h"
#include "SilentAudioDevice.h"
#include "TestEnv.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace
{
using juce::PatchwellPluginHolder;

// Remembers each call it gets: sample count, channel pointers, context.
struct RecordingCallback : juce::AudioIODeviceCallback
{
    // Holds addresses, not samples. They are good for comparing with the test's own buffers while
    // those buffers live.
    struct Call
    {
        int numSamples = 0;
        std::vector<const float*> ins;
        std::vector<float*> outs;
        const juce::AudioIODeviceCallbackContext* context = nullptr;
    };

    // Copies the channel pointers out of the arrays, because a caller that splits a block may
    // reuse those arrays for its next piece.
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override
    {
        Call c;
        c.numSamples = numSamples;
        c.ins.assign(inputs, inputs + numInputs);
        c.outs.assign(outputs, outputs + numOutputs);
        // The address is kept so that the test can tell whether the very same context object was
        // passed on.
        c.context = &context;
        calls.push_back(c);
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override { ++started; }
    void audioDeviceStopped() override { ++stopped; }

    std::vector<Call> calls;
    int started = 0, stopped = 0;
};

// A stereo processor that remembers the loudest input sample of its last block.
struct InputMeter : pwtest::BareProcessor
{
    InputMeter()
        : pwtest::BareProcessor(BusesProperties()
                                    .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
    }
    // Takes the peak over the input channels and leaves the samples as they are. The block counter
    // goes up last, so whoever sees a new count also finds the peak and size of that block.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        float peak = 0.0f;
        for (int ch = 0; ch < getTotalNumInputChannels(); ++ch)
            peak = juce::jmax(peak, buffer.getMagnitude(ch, 0, buffer.getNumSamples()));
        lastPeak = peak;
        lastSamples = buffer.getNumSamples();
        ++blocks;
    }
    // These are atomic because a device may run the processor on its own thread while the test
    // reads. A magnitude is never negative, so -1 means that no block has come yet.
    std::atomic<float> lastPeak { -1.0f };
    std::atomic<int> lastSamples { 0 };
    std::atomic<int> blocks { 0 };
};

// Builds a holder whose processor is an InputMeter and puts a plain pointer to it into the
// caller's variable. The holder owns the processor, so the pointer is dead once the holder is
// gone. The factory refers to that variable, which therefore has to outlive its use.
std::unique_ptr<PatchwellPluginHolder> meteredHolder(juce::PropertySet* settings, InputMeter*& meter)
{
    return std::make_unique<PatchwellPluginHolder>(settings, juce::String(), juce::PatchwellApp::channelConfigurations(), [&meter] {
        auto p = std::make_unique<InputMeter>();
        meter = p.get();
        return std::unique_ptr<juce::AudioProcessor>(std::move(p));
    });
}

// A device that announces a block size and has two inputs and outputs.
std::unique_ptr<pwtest::FakeDevice> announcingDevice(int announcedSize)
{
    pwtest::FakeDeviceSpec spec;
    spec.name = "Card";
    spec.rates = { 48000.0 };
    spec.inputs = { "In 1", "In 2" };
    auto device = std::make_unique<pwtest::FakeDevice>(spec, "Fake");
    // BigInteger(3) has bits 0 and 1 set, which means the first two channels in both directions.
    device->open(juce::BigInteger(3), juce::BigInteger(3), 48000.0, 512);
    // Has to come after open, which would overwrite the size with its own argument of 512.
    device->forceBufferSize(announcedSize);
    return device;
}

// Works on app.settings in the given directory, so two calls with the same directory share what
// was saved.
std::unique_ptr<juce::PropertiesFile> propertiesIn(const juce::File& dir)
{
    juce::PropertiesFile::Options o;
    o.applicationName = "app";
    o.filenameSuffix = ".settings";
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    // A negative delay turns off the timed saving; the file is written when a save is asked for or
    // when the object is destroyed.
    o.millisecondsBeforeSaving = -1;
    return std::make_unique<juce::PropertiesFile>(dir.getChildFile("app.settings"), o);
}

// Undoes the two layers of the stored state, base64 and then the processor's binary XML. It
// returns an empty string if either layer fails, so a caller must check for expected content
// before concluding that something is absent.
juce::String decodedState(juce::PropertySet& settings)
{
    juce::MemoryBlock data;
    if (!data.fromBase64Encoding(settings.getValue(PatchwellPluginHolder::filterStateKey)))
        return {};
    auto xml = juce::AudioProcessor::getXmlFromBinary(data.getData(), (int) data.getSize());
    return xml != nullptr ? xml->toString() : juce::String();
}
} // namespace

// The enforcer cuts a device block into pieces no longer than the announced size: 1000 frames at
// 480 become 480, 480 and 40. A block that fits passes in one call, and a block of zero or fewer
// frames makes no call at all.
TEST(PluginHolder, BlockSplitterTable)
{
    struct Case
    {
        int announced;
        int deviceBlock;
        std::vector<int> blocks;
    };
    const std::vector<Case> cases = {
        { 480, 1000, { 480, 480, 40 } },
        { 512, 512, { 512 } },
        { 512, 100, { 100 } },
        { 256, 1024, { 256, 256, 256, 256 } },
        { 1, 3, { 1, 1, 1 } },
        { 0, 1000, { 1000 } },  // no usable size: the block passes whole
        { -5, 300, { 300 } },
        { 64, 0, {} },
        { 64, -1, {} },
    };

    for (const auto& c : cases)
    {
        RecordingCallback inner;
        PatchwellPluginHolder::CallbackMaxSizeEnforcer enforcer(inner);
        auto device = announcingDevice(c.announced);
        // This is where the enforcer learns the announced size, so it has to come before the first
        // block.
        enforcer.audioDeviceAboutToStart(device.get());

        // The buffers get at least one frame, since the table also has block sizes of 0 and -1.
        // The call below still passes the table's own number.
        const int frames = juce::jmax(1, c.deviceBlock);
        juce::AudioBuffer<float> in(2, frames), out(2, frames);
        const juce::AudioIODeviceCallbackContext context;
        enforcer.audioDeviceIOCallbackWithContext(in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2,
                                                  c.deviceBlock, context);

        std::vector<int> sizes;
        // Start of the next expected piece. For 1000 frames at 480 the calls must point at 0, 480
        // and 960 in the same buffers, which shows that nothing was copied, skipped or repeated.
        int pos = 0;
        for (const auto& call : inner.calls)
        {
            sizes.push_back(call.numSamples);
            ASSERT_EQ(call.ins.size(), 2u);
            ASSERT_EQ(call.outs.size(), 2u);
            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_EQ(call.ins[(size_t) ch], in.getReadPointer(ch) + pos) << "announced " << c.announced;
                EXPECT_EQ(call.outs[(size_t) ch], out.getWritePointer(ch) + pos) << "announced " << c.announced;
            }
            EXPECT_EQ(call.context, &context);
            pos += call.numSamples;
        }
        EXPECT_EQ(sizes, c.blocks) << "announced " << c.announced << ", device block " << c.deviceBlock;
        // Start and stop are passed on once each, however many pieces the block was cut into.
        EXPECT_EQ(inner.started, 1);
        enforcer.audioDeviceStopped();
        EXPECT_EQ(inner.stopped, 1);
    }
}

// A missing key means muted. Otherwise the text counts as a whole number and anything but zero
// mutes: "7" does, while "true" and the empty text have no number and do not.
TEST(PluginHolder, MutedInputTable)
{
    struct Case
    {
        const char* stored; // nullptr: no key
        bool muted;
    };
    const Case cases[] = {
        { nullptr, true }, { "1", true }, { "7", true }, { "0", false }, { "true", false }, { "", false },
    };

    const auto dir = pwtest::scratchDir("mute");
    for (const auto& c : cases)
    {
        auto settings = propertiesIn(dir);
        // The cases share one file, so what the case before saved has to go, or it would be taken
        // for this case's value.
        settings->clear();
        if (c.stored != nullptr)
            settings->setValue(PatchwellPluginHolder::muteInputKey, juce::String(c.stored));

        InputMeter* meter = nullptr;
        auto holder = meteredHolder(settings.get(), meter);
        pwtest::runLoopFor(20); // the stored value arrives through the message loop
        // Closes the device the holder opened for itself. From here on the calls below are the
        // only source of blocks, and the meter's values belong to them.
        holder->getDeviceManager().closeAudioDevice();
        EXPECT_EQ(holder->isInputMuted(), c.muted) << (c.stored ? c.stored : "(missing)");

        // Drive the holder as a device would: a loud input, then an oversized block
        // that passed the splitter whole.
        auto device = announcingDevice(256);
        // Tells the holder about a block size of 256, so the second size in the loop is four times
        // what was announced.
        holder->audioDeviceAboutToStart(device.get());
        juce::AudioBuffer<float> in(2, 1024), out(2, 1024);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(in.getWritePointer(ch), 0.5f, 1024);
        const juce::AudioIODeviceCallbackContext context;
        // Both blocks have to reach the processor whole and be muted to their last sample. A mute
        // that covered just the announced 256 would leave a peak of 0.5 in the block of 1024.
        for (int n : { 256, 1024 })
        {
            holder->audioDeviceIOCallbackWithContext(in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2,
                                                     n, context);
            // The factory has set the pointer by now; the check stops the test before a null
            // pointer is used.
            ASSERT_NE(meter, nullptr);
            EXPECT_EQ(meter->lastSamples.load(), n);
            EXPECT_FLOAT_EQ(meter->lastPeak.load(), c.muted ? 0.0f : 0.5f)
                << (c.stored ? c.stored : "(missing)") << ", block " << n;
        }
        holder->audioDeviceStopped();

        // The holder goes before the key is read, and settings outlives it because the holder
        // works on that object.
        holder.reset();
        // Whatever form the value had, it ends as a plain "1" or "0": "7" and a missing key become
        // "1", "true" and the empty text become "0".
        EXPECT_EQ(settings->getValue(PatchwellPluginHolder::muteInputKey), c.muted ? "1" : "0");
    }
}

// Changes one parameter and the log-in settings, saves, and looks at the result from two sides:
// the decoded state must not contain the log-in, and a second holder must bring the parameter
// back.
TEST(PluginHolder, ProcessorStateRoundTripHoldsNoLogInSecret)
{
    const auto dir = pwtest::scratchDir("state");
    auto settings = propertiesIn(dir);
    const juce::String email = "jo.doe@example.com", password = "s3cret-Pass";
    // The password is put into the user settings in base64, so the state is searched for this form
    // as well as for the plain one.
    const auto storedPassword = juce::Base64::toBase64(password.toRawUTF8(), password.getNumBytesAsUTF8());
    float expected = 0.0f;

    {
        PatchwellPluginHolder holder(settings.get(), {}, juce::PatchwellApp::channelConfigurations());
        auto* processor = dynamic_cast<MainProcessor*>(holder.getProcessor());
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
        EXPECT_TRUE(processor->getSession().isStandalone());

        auto& user = processor->getSession().getUserSettings();
        user.setValue("email", email);
        user.setValue("password", storedPassword);
        auto* parameter = processor->getParameters()[0];
        // Picks the far side of the range, 0.1 for a default above 0.5 and 0.9 otherwise, so that
        // the value differs clearly from the default.
        parameter->setValueNotifyingHost(parameter->getDefaultValue() > 0.5f ? 0.1f : 0.9f);
        // Read back instead of assumed, since a parameter may round to its own steps. If it still
        // equalled the default, the last check would pass with nothing restored.
        expected = parameter->getValue();
        ASSERT_NE(expected, parameter->getDefaultValue());

        holder.savePluginState();
    }

    // The stored text is base64, in which a plain search would find neither address nor password,
    // so it is decoded first.
    const auto xml = decodedState(*settings);
    // Makes sure that there is a state to search. An empty string would pass the checks for absent
    // texts below.
    ASSERT_TRUE(xml.contains("<Patchwell")) << "filterState: " << settings->getValue("filterState").substring(0, 60);
    for (const auto& secret : { email, password, storedPassword })
        EXPECT_FALSE(xml.contains(secret)) << secret;
    EXPECT_FALSE(settings->getValue(PatchwellPluginHolder::audioSetupKey).contains(email));

    // A new holder on the same settings restores the state while it is being constructed; no load
    // call is needed.
    PatchwellPluginHolder again(settings.get(), {}, juce::PatchwellApp::channelConfigurations());
    EXPECT_FLOAT_EQ(again.getProcessor()->getParameters()[0]->getValue(), expected);
}

// The stored form is a byte count, a dot and the digits. In "4.ABCD" four digits of 6 bits hold 3
// bytes, fewer than the 4 announced. Parameter 0 at its default is the sign that nothing was taken
// over.
TEST(PluginHolder, UnreadableFilterStateKeepsTheConstructedState)
{
    const auto dir = pwtest::scratchDir("badstate");
    // A size the digits cannot hold, negative or beyond memory, is refused before anything
    // is reserved for it.
    for (const char* text : { "", "not base64 at all", "4.ABCD", "12.....", "0.", "-1.ABCD", "4294967295.AB",
                              "99999999999999999999.AB", "4.ABC", " 3.ABCD" })
    {
        auto settings = propertiesIn(dir);
        settings->setValue(PatchwellPluginHolder::filterStateKey, juce::String(text));
        PatchwellPluginHolder holder(settings.get(), {}, juce::PatchwellApp::channelConfigurations());
        const auto& params = holder.getProcessor()->getParameters();
        // Guards the access to element 0 below.
        ASSERT_FALSE(params.isEmpty());
        EXPECT_FLOAT_EQ(params[0]->getValue(), params[0]->getDefaultValue()) << text;
    }

    // The binary form of the file hands its bytes over as they stand: a value that ends
    // in a cut-off UTF-8 sequence was read past its end.
    auto settings = propertiesIn(dir);
    // Four plain characters and one byte make the length of 5. The last byte opens a four-byte
    // UTF-8 sequence whose other three bytes are not there.
    settings->setValue(PatchwellPluginHolder::filterStateKey, juce::String::fromUTF8("4.AB\xf2", 5));
    PatchwellPluginHolder holder(settings.get(), {}, juce::PatchwellApp::channelConfigurations());
    const auto& params = holder.getProcessor()->getParameters();
    ASSERT_FALSE(params.isEmpty());
    EXPECT_FLOAT_EQ(params[0]->getValue(), params[0]->getDefaultValue());
}

// Chooses rate and block size on the silent device in one holder, and expects a second holder on
// the same settings to open that device with the same values.
TEST(PluginHolder, ChosenDeviceIsStoredAndComesBack)
{
    const auto dir = pwtest::scratchDir("device");
    auto settings = propertiesIn(dir);
    InputMeter* meter = nullptr;
    {
        auto holder = meteredHolder(settings.get(), meter);
        auto& manager = holder->getDeviceManager();
        ASSERT_NE(manager.getCurrentAudioDevice(), nullptr) << "a device opens, the silent one at least";

        // True marks the type as the user's choice. The manager keeps chosen setups in its state,
        // while a device it opened by default would not be stored.
        manager.setCurrentAudioDeviceType(SilentAudioDevice::typeName, true);
        // This is a copy; the changes take effect when it is passed back below, again marked as
        // chosen.
        auto setup = manager.getAudioDeviceSetup();
        setup.sampleRate = 96000.0;
        setup.bufferSize = 1024;
        ASSERT_EQ(manager.setAudioDeviceSetup(setup, true), "");
    }
    // Read after the inner block has ended, so the first holder is already destroyed and has
    // written what it keeps.
    const auto stored = settings->getValue(PatchwellPluginHolder::audioSetupKey);
    EXPECT_TRUE(stored.startsWith("<DEVICESETUP")) << stored;
    EXPECT_EQ(settings->getValue(PatchwellPluginHolder::muteInputKey), "1");

    // The factory points meter at the new processor. Until then it still held the address of the
    // one that went with the first holder.
    auto holder = meteredHolder(settings.get(), meter);
    auto* device = holder->getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getTypeName(), SilentAudioDevice::typeName);
    EXPECT_EQ(device->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 1024);
    EXPECT_TRUE(holder->getDeviceProblem().isEmpty());

    // The processor runs on it, in blocks of the chosen size.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return meter->blocks.load() >= 3; }, 10000));
    // Read after at least three blocks, so the value comes from the running device and is not the
    // initial 0.
    EXPECT_EQ(meter->lastSamples.load(), 1024);
}

// The saved setup names a device its type does not have. The holder still has to end up with an
// open device, keep the name for the user in getDeviceProblem, and write one log line for the
// failure and one for the device in use.
TEST(PluginHolder, SavedDeviceThatDoesNotOpenIsLoggedAndReported)
{
    const auto dir = pwtest::scratchDir("gone");
    auto settings = propertiesIn(dir);
    settings->setValue(PatchwellPluginHolder::audioSetupKey,
                       juce::String("<DEVICESETUP deviceType=\"Silent\" audioOutputDeviceName=\"Gone Box\" "
                                    "audioInputDeviceName=\"Gone Box\" audioDeviceRate=\"48000\"/>"));
    // Has to stand before the holder is made, because the device is opened, and the lines are
    // logged, during construction.
    pwtest::LogCapture log;
    InputMeter* meter = nullptr;
    auto holder = meteredHolder(settings.get(), meter);

    auto* device = holder->getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE(device, nullptr) << "the default device opens instead";
    EXPECT_TRUE(holder->getDeviceProblem().contains("Gone Box")) << holder->getDeviceProblem();
    EXPECT_EQ(log.countStartingWith(" audio device, error: the saved device \"Gone Box\" did not open"), 1) << log.text();
    // Which device opens depends on the machine, so the expected line is put together from the
    // device itself. The note about silence is expected only for the silent type.
    EXPECT_EQ(log.count(" audio device: " + device->getTypeName() + " / " + device->getName() + ", "
                        + juce::String(juce::roundToInt(device->getCurrentSampleRate())) + " Hz, "
                        + juce::String(device->getCurrentBufferSizeSamples()) + " samples"
                        + (device->getTypeName() == SilentAudioDevice::typeName ? " (silent: nothing is played)" : "")),
              1)
        << log.text();
}

TEST(PluginHolder, DeviceSetupThatIsNotXmlOpensTheDefaultDeviceQuietly)
{
    const auto dir = pwtest::scratchDir("junk");
    // The text is app.settings' own: one cut off inside a reference must not be read
    // past its end (AddressSanitizer sees it).
    for (const juce::String text : { "", "garbage", "<OTHER deviceType=\"Silent\"/>", "<DEVICESETUP>&#x",
                                     "<DEVICESETUP deviceType=\"Silent\">&#X4" })
    {
        auto settings = propertiesIn(dir);
        settings->setValue(PatchwellPluginHolder::audioSetupKey, text);
        InputMeter* meter = nullptr;
        auto holder = meteredHolder(settings.get(), meter);
        EXPECT_NE(holder->getDeviceManager().getCurrentAudioDevice(), nullptr) << text;
        // The manager has a state to store only after a device was chosen. Null shows that the
        // default device was not taken for a choice, so it will not be saved as one.
        EXPECT_EQ(holder->getDeviceManager().createStateXml(), nullptr) << text;
    }
}

// Covers the type's list and its refusal of unknown names, then open's handling of sizes and
// channels, and last the timing, silence and stopping of the running device.
TEST(SilentDevice, CallsBackAtTheChosenRateAndBlockSize)
{
    SilentAudioDeviceType type;
    EXPECT_FALSE(type.hasSeparateInputsAndOutputs());
    EXPECT_EQ(type.getDeviceNames(), juce::StringArray { SilentAudioDevice::deviceName });
    EXPECT_EQ(type.createDevice("Something Else", {}), nullptr);

    std::unique_ptr<juce::AudioIODevice> device(type.createDevice(SilentAudioDevice::deviceName, {}));
    ASSERT_NE(device, nullptr);
    // The size 441 is not in the device's list. Opening still succeeds, with the default block
    // size instead.
    ASSERT_EQ(device->open(juce::BigInteger(3), juce::BigInteger(3), 44100.0, 441 /* not offered */), "");
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), SilentAudioDevice::defaultBufferSize);
    // Asks for eight outputs with 0xff and gets the two the device has. This opening is also the
    // one the callback below runs on.
    ASSERT_EQ(device->open(juce::BigInteger(3), juce::BigInteger(0xff), 48000.0, 480), "");
    EXPECT_EQ(device->getActiveOutputChannels().countNumberOfSetBits(), 2) << "two outputs, whatever is asked";

    // Collects its findings in flags instead of checking on the spot, because the blocks may
    // arrive on another thread. The test reads the flags after stop.
    struct Counter : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                              int numOutputs, int numSamples,
                                              const juce::AudioIODeviceCallbackContext&) override
        {
            // Taken at the first block only, while lastMs moves on with each block; the difference
            // spans the waits between them.
            if (blocks == 0)
                firstMs = juce::Time::getMillisecondCounterHiRes();
            lastMs = juce::Time::getMillisecondCounterHiRes();
            // The flag started is set by audioDeviceAboutToStart when it sees 480, so a block that
            // arrives before that call also counts as wrong.
            if (numSamples != 480 || numInputs != 2 || numOutputs != 2 || !started)
                wrongShape = true;
            // The loud sample written into the first input below would show up here in the next
            // block if the device did not clear its input.
            for (int ch = 0; ch < numInputs; ++ch)
                if (juce::FloatVectorOperations::findMaximum(inputs[ch], numSamples) != 0.0f)
                    loudInput = true;
            for (int ch = 0; ch < numOutputs; ++ch)
                juce::FloatVectorOperations::fill(outputs[ch], 1.0f, numSamples);
            // A callback that writes into its input must not hear it next time.
            if (numInputs > 0)
                const_cast<float*>(inputs[0])[0] = 1.0f;
            // Goes up last, so when the test sees 31 the times and flags of the 31st block are
            // already written.
            ++blocks;
        }
        void audioDeviceAboutToStart(juce::AudioIODevice* d) override { started = d->getCurrentBufferSizeSamples() == 480; }
        // Notes how many blocks had run when the stop was announced; -1 would mean that it never
        // was.
        void audioDeviceStopped() override { stoppedAfter = blocks.load(); }

        std::atomic<int> blocks { 0 };
        std::atomic<bool> started { false }, wrongShape { false }, loudInput { false };
        std::atomic<int> stoppedAfter { -1 };
        double firstMs = 0.0, lastMs = 0.0;
    } counter;

    device->start(&counter);
    // 31 blocks have 30 waits between them, at 480 / 48000 = 10 ms each.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return counter.blocks.load() >= 31; }, 20000));
    device->stop();

    EXPECT_FALSE(counter.wrongShape.load());
    EXPECT_FALSE(counter.loudInput.load()) << "the input stays silent";
    // More blocks may run between the end of the wait and the stop, so 31 is a lower bound.
    EXPECT_GE(counter.stoppedAfter.load(), 31);
    const int afterStop = counter.blocks.load();
    // Time for about five further blocks, enough to notice a device that is still running.
    juce::Thread::sleep(50);
    EXPECT_EQ(counter.blocks.load(), afterStop) << "no block after stop";
    // Paced by the clock: 30 blocks of 10 ms take 300 ms at least (less a little for the
    // first wait's rounding), never a burst.
    EXPECT_GE(counter.lastMs - counter.firstMs, 290.0);
}

// app.settings is read by the framework itself, and saved by it with every value parsed
// again as XML. A file its XML reader would read past the end of, or never finish, is
// kept aside as app.settings.bad and the program starts from no settings; a value that
// would do the same at the next save is left out of a file that is read. Run under
// AddressSanitizer too, which sees the reads past the end.
TEST(PatchwellProperties, SettingsTheFrameworkCannotReadAreKeptAside)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string good = header + "<PROPERTIES><VALUE name=\"shouldMuteInput\" val=\"1\"/></PROPERTIES>\n";
    struct Case
    {
        const char* what;
        // A std::string and not a plain pointer, since the binary case contains zero bytes; its
        // length of 8 is given for that reason.
        std::string text;
        bool keptAside;
    };
    const Case cases[] = {
        { "written by the framework", good, false },
        { "cut off inside a reference", header + "<PROPERTIES><VALUE name=\"a\" val=\"&#x", true },
        { "cut off inside an attribute's reference", header + "<PROPERTIES a=\"&#X4", true },
        { "entity declared", "<!DOCTYPE PROPERTIES [<!ENTITY e \"&#x\">]><PROPERTIES><VALUE name=\"a\" val=\"&e;\"/></PROPERTIES>", true },
        { "processing instruction inside", header + "<PROPERTIES><?x?>a<VALUE name=\"a\" val=\"1\"/></PROPERTIES>", true },
        { "outer tag past the first 4,000 bytes", "<PROPERTIES a=\"" + std::string(9000, 'x') + "\"></PROPERTIES>", true },
        { "a value of elements with one after text (its one-line text fails)",
          header + "<PROPERTIES><VALUE name=\"a\"><x>t<y><z/></y></x></VALUE></PROPERTIES>", true },
        { "a cut-off UTF-8 sequence", header + "<PROPERTIES><VALUE name=\"a\" val=\"\xc3\"/></PROPERTIES>", true },
        { "not a document", "junk", true },
        // The binary form's value count is counted down by the framework: the lowest int
        // overflowed there.
        { "binary form with the lowest count", std::string("PROP\x00\x00\x00\x80", 8), true },
    };
    for (const auto& c : cases)
    {
        juce::PatchwellProperties props(juce::PatchwellProperties::defaultOptions());
        const auto file = props.getUserFile();
        const auto bad = file.getSiblingFile("app.settings.bad");
        // Removes what an earlier case may have left, as its presence is the result checked below.
        bad.deleteFile();
        file.getParentDirectory().createDirectory();
        // Written as raw bytes, so no conversion repairs or changes the damaged text.
        ASSERT_TRUE(file.replaceWithData(c.text.data(), c.text.size())) << c.what;

        // The file is read and judged here, at the first request for the settings. Whatever the
        // outcome, a usable settings object has to come back.
        auto* settings = props.getUserSettings();
        ASSERT_NE(settings, nullptr) << c.what;
        EXPECT_EQ(bad.existsAsFile(), c.keptAside) << c.what;
        if (c.keptAside)
        {
            // The file set aside must hold the same bytes as before, so nothing the user had in it
            // is lost.
            juce::MemoryBlock kept;
            EXPECT_TRUE(bad.loadFileAsData(kept) && kept == juce::MemoryBlock(c.text.data(), c.text.size())) << c.what;
        }
        // The good file gives its stored "1". After a file was set aside the settings are empty,
        // so the key is missing.
        EXPECT_EQ(settings->getValue(PatchwellPluginHolder::muteInputKey), c.keptAside ? "" : "1") << c.what;
        settings->setValue("next", "kept");
        // A start from no settings must still be able to save. Closing and asking again reads the
        // file anew, so "kept" has to come from the disk.
        EXPECT_TRUE(props.saveIfNeeded()) << c.what;
        props.closeFiles();
        EXPECT_EQ(props.getUserSettings()->getValue("next"), "kept") << c.what;
        props.closeFiles();
    }

    // Values the framework's save would parse past their end, never finish or write so
    // that the file no longer reads: left out, the others kept.
    const auto file = juce::PatchwellProperties(juce::PatchwellProperties::defaultOptions()).getUserFile();
    // The values are escaped twice: the file's reader takes off one layer, and the text that is
    // left is what a save would parse again. The value of "cut" becomes <a b="&#x, which ends in
    // the middle of a reference. "plain" holds the same cut-off reference without markup and
    // stays.
    ASSERT_TRUE(file.replaceWithText(juce::String(header) + "<PROPERTIES><VALUE name=\"cut\" val=\"&lt;a b=&quot;&amp;#x\"/>"
                                     "<VALUE name=\"pi\" val=\"&lt;a&gt;&lt;?x?&gt;b&lt;/a&gt;\"/>"
                                     "<VALUE name=\"mixed\" val=\"&lt;a&gt;t&lt;b/&gt;&lt;/a&gt;\"/>"
                                     "<VALUE name=\"plain\" val=\"&amp;#x\"/><VALUE name=\"xml\"><b c=\"&amp;#x\"/></VALUE>"
                                     "</PROPERTIES>", false, false, nullptr));
    juce::PatchwellProperties props(juce::PatchwellProperties::defaultOptions());
    auto* settings = props.getUserSettings();
    EXPECT_FALSE(settings->containsKey("cut"));
    EXPECT_FALSE(settings->containsKey("pi"));
    EXPECT_FALSE(settings->containsKey("mixed")); // saved as elements, it would no longer read
    EXPECT_EQ(settings->getValue("plain"), "&#x");
    // A value stored as elements comes back as one line of XML text, with its reference still
    // escaped.
    EXPECT_EQ(settings->getValue("xml"), "<b c=\"&amp;#x\"/>");
    EXPECT_TRUE(props.saveIfNeeded());
    props.closeFiles();

    // The binary form's texts are taken byte for byte: a value in broken UTF-8 would be
    // saved into a file that no longer reads, and one with markup before the broken
    // bytes read past its end by the save's XML reader (the framework's byte count of
    // the value stops at the first broken sequence).
    static const char bytes[] = "PROP\x03\0\0\0broken\0a\xc3\0markup\0<a></\xc0\xc1\xff\0plain\0x\0";
    // The size leaves off the zero the compiler adds after the literal and keeps the zeros inside,
    // which a constructor without a length would stop at.
    const std::string binary(bytes, sizeof(bytes) - 1);
    // Has to be gone for the last check, which shows that the file was read with two values left
    // out and was not set aside as a whole.
    file.getSiblingFile("app.settings.bad").deleteFile();
    ASSERT_TRUE(file.replaceWithData(binary.data(), binary.size()));
    // Asked for again, because the earlier pointer belonged to the file that closeFiles let go.
    settings = props.getUserSettings();
    EXPECT_FALSE(settings->containsKey("broken"));
    EXPECT_FALSE(settings->containsKey("markup"));
    EXPECT_EQ(settings->getValue("plain"), "x");
    settings->setValue("next", "kept");
    // With the two broken values left out, the saved file must read again; the reopened settings
    // below confirm it.
    EXPECT_TRUE(props.saveIfNeeded());
    props.closeFiles();
    EXPECT_EQ(props.getUserSettings()->getValue("next"), "kept");
    EXPECT_FALSE(file.getSiblingFile("app.settings.bad").existsAsFile());
}
