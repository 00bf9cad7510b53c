#pragma once

#include "util/text.h"

#include <string>
#include <string_view>

namespace qinghe {

// The program's fixed greeting texts, in GBK. They are defined in greeting.cpp (compiled with
// GBK literals) rather than here, so that a UTF-8 source including this header still sees the
// GBK bytes; convert them where they meet the window.

/// The welcome caption, and what a normal start says aloud.
extern const std::string_view welcome_text;
/// What a start after a self-restart says aloud.
extern const std::string_view restarted_text;
/// What the program says to let the user hear a newly chosen voice.
extern const std::string_view voice_sample_text;
/// What the program says when the session dropped and it is about to start again.
extern const std::string_view dropped_text;

/// What the program shows and says when it starts, and where its day's bill count begins.
struct Greeting {
    Text caption;
    Text spoken;
    int payment_counter = 0;
    /// The start follows a self-restart (the restart flag was "1").
    bool restarted = false;
    /// The restart flag was seen but could not be cleared, so the next start will take itself
    /// for a restart too (worth a line in the event log).
    bool flag_not_cleared = false;
};

/// The welcome step of the start-up: reads the restart flag and today's bill counter from the
/// settings file at `settings_path`. A flag reading exactly "1" (after the settings file's
/// usual trimming of spaces and one pair of quotes) makes a restart greeting and is cleared.
Greeting welcome_step(const std::string& settings_path, const Text& today_date_text);

} // namespace qinghe
