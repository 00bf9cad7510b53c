#pragma once

// Announcements joined from clips: the few pieces every sentence the program says is made of,
// each spoken once by the speech service and kept, so that any announcement can still be
// heard in the same voice when the service does not answer.

#include "util/text.h"

#include <optional>
#include <vector>

namespace qinghe {

/// Every clip a voice needs, each once: the program's fixed sentences (the greetings, the voice
/// sample, the drop notice), the opening and closing phrase of a payment's announcement and
/// every word a spoken amount can hold. In the order they are best learned: what payments need
/// first.
std::vector<Text> clip_texts();

/// The clips `text` is said with, in order: a fixed sentence is its own clip; a payment's
/// announcement is its opening phrase, the words of its amount one by one and its closing
/// phrase. Nothing when the text is not one the clips can say.
std::optional<std::vector<Text>> plan_clips(const Text& text);

} // namespace qinghe
