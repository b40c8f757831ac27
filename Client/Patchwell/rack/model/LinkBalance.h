#pragma once
// LinkBalance: the automatic left/right balance of one rack position p (p >= 1), the part
// of an output gain strip behind its "Balance" button and the status line under it. The
// measured span runs from pre (0 for a slot holding a server chain, else p - 1) to p.
//
//   Server balance, when the position's reports say the server can balance it: BALANCE_CMD
//   START with a new request number; the server reports MEASURING, then DONE with its
//   trims (stored in the rack tree with the span's signature and shown under the button),
//   NO_AUDIO, UNSUPPORTED or CANCELLED. No answer other than MEASURING within delayMs +
//   30000 ms: CANCEL, "No response". A stored trim counts only while the span holds the
//   units it was measured on; while no balance runs the strip keeps the server's trim
//   equal to the stored one (the link is sent again at most every 2000 ms).
//   Client balance, otherwise: over a window of up to 100 samples of the squared levels at
//   pre and p, the correction e = 10 log10((preR/preL) / (hereR/hereL)) moves the left
//   fader by -e/2 and the right by +e/2, for up to five rounds; each gain change restarts
//   the window (settle delayMs + 1600 ms, then 33 fresh samples).
//
// The machine owns no component: the strip gives it the session and its faders through
// Host, and a clock with every call. Message thread.
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <deque>

class LinkBalance
{
public:
    // What the balance reads of a position's link state.
    struct Reading
    {
        float levelLeft = 0.0f, levelRight = 0.0f;
        bool serverBalance = false;
        int balanceState = 0;
        float balanceLeft = 0.0f, balanceRight = 0.0f;
        int balanceId = 0;
    };

    enum State
    {
        idle = 0,
        measuring = 1,
        done = 2,
        noAudio = 3,
        unsupported = 4,
        cancelled = 5
    };

    class Host
    {
    public:
        virtual ~Host() = default;
        virtual Reading reading(int position) = 0;
        virtual bool isAudioActive() = 0;
        virtual double delayMs() = 0;
        virtual void sendBalanceCommand(int position, int pre, bool start, int request) = 0;
        virtual void sendAudioLink(int position) = 0;
        // The strip shows its "Balance" button (an output strip on a digital link).
        virtual bool canBalance() = 0;
        // The faders (dB). setGains sets both without notification (they clamp to -20..20
        // and snap to 0.1), writes "gain_left" and "gain_right" and returns whether either
        // value changed.
        virtual double getGain(bool right) = 0;
        virtual bool setGains(double left, double right) = 0;
        virtual void log(const juce::String& text) = 0;
    };

    struct StatusLine
    {
        juce::String text;        // empty: hidden
        juce::uint32 colour = 0xFFFDC714;
        bool trimShown = false;
        juce::String leftText, rightText; // the two halves of a shown trim
    };

    LinkBalance(Host& host, juce::ValueTree rack, int position, bool chain);

    // Each 30 ms tick with the link state of p: collect a sample, run a client round,
    // check a server balance.
    void tick(const Reading& here, double now);
    // A refresh from the rack tree: restarts the window when the span's settings changed.
    void settingsMayHaveChanged(double now);
    // The "Balance" button.
    void click(double now);
    // A click on the shown trim: zero trims (the server is sent them on the next link).
    void clearTrim();
    StatusLine statusLine(double now) const;
    const char* buttonText() const { return clientBalancing || serverBalancing ? "Cancel" : "Balance"; }

    bool isClientBalancing() const noexcept { return clientBalancing; }
    bool isServerBalancing() const noexcept { return serverBalancing; }
    int getRequestNumber() const noexcept { return requestNumber; }
    int getPre() const noexcept { return pre; }
    size_t getNumSamples() const noexcept { return samples.size(); }

    // The stored trim of "balance_left" or "balance_right": 0 unless it is current.
    float getStoredTrim(const juce::Identifier& name) const;
    int getStoredBalanceId() const;
    juce::String makeSettingsSignature() const;
    // The link is digital: neither p nor p - 1 is an analog path.
    bool isDigitalLink() const;

    // "+0.3", "-1.3", "0.0": rounded to 0.1, halves away from zero.
    static juce::String formatTrim(float trim);

    static constexpr int maxSamples = 100, minSamples = 33, maxRounds = 5;

private:
    void restartWindow(double now);
    void collect(double now);
    void startClientBalance(double now);
    void clientRound(double now);
    void finishClient(const juce::String& reason);
    void startServerBalance(double now);
    void checkServerBalance(const Reading& s, double now);
    void storeServerBalance(const Reading& s);
    void cancelServerBalance(const juce::String& reason, double now);
    void finishServerBalance(const juce::String& reason, const juce::String& notice, double now);
    void showNotice(const juce::String& text, double now);

    Host& host;
    juce::ValueTree rack;
    const int position, pre;
    const bool chain;

    std::deque<std::array<double, 4>> samples;
    juce::String signature;
    double settleUntil = 0.0, windowStart = 0.0;
    bool collecting = false, clientBalancing = false, serverBalancing = false;
    int requestNumber = 0;
    double serverStart = 0.0, lastResend = 0.0;
    juce::String notice;
    double noticeUntil = 0.0;
    int rounds = 0;
};
