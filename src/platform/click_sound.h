#pragma once

#include <functional>

namespace qinghe {

/// Plays the buttons' click once, without looping and without waiting for it to end. With no
/// audio device it stays silent; it never blocks. UI thread only.
void play_click_sound();

/// Loads the click ahead of the first play, so that the first button pressed already clicks.
/// The windows call it when they are made.
void preload_click_sound();

/// Replaces what play_click_sound does (the tests count clicks this way); an empty function
/// brings the sound back.
void set_click_sound_player(std::function<void()> player);

} // namespace qinghe
