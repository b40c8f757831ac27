#pragma once
// How the rack's views ask and tell the user: the editor installs its in-window dialogs
// here (EquipTab::setDialogs); without them a message is only logged and a question is
// answered "no". Answers come later, on the message thread.
#include <juce_core/juce_core.h>

#include <functional>

struct RackDialogs
{
    // title, text, height; one "OK" button, no answer.
    std::function<void(const juce::String&, const juce::String&, int)> message;
    // title, text, first and second caption, answer (true for the first), width, height.
    std::function<void(const juce::String&, const juce::String&, const juce::String&, const juce::String&,
                       std::function<void(bool)>, int, int)>
        question;

    void showMessage(const juce::String& title, const juce::String& text, int height) const
    {
        if (message)
            message(title, text, height);
        else
            juce::Logger::writeToLog(" rack, " + title + ": " + text);
    }
    void ask(const juce::String& title, const juce::String& text, const juce::String& first,
             const juce::String& second, std::function<void(bool)> answer, int width, int height) const
    {
        if (question)
            question(title, text, first, second, std::move(answer), width, height);
        else if (answer)
            answer(false);
    }
};
