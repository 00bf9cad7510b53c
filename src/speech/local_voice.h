#pragma once

#include "speech/pcm_audio.h"
#include "util/text.h"

#include <optional>
#include <string>

namespace qinghe {

/// The voice of last resort: espeak-ng's Mandarin ("cmn-latn-pinyin"), synthesised in this
/// process into memory, for when neither the speech service nor clips can say a text. A male
/// service voice (1, 3) is matched by a lower pitch. One synthesis runs at a time (the library
/// keeps global state); the library is loaded on the first call.
///
/// `text` is GBK. Nothing, with `error` set, when the library or its voice data cannot be used.
std::optional<PcmAudio> speak_locally(const Text& text, int voice_number, std::string& error);

} // namespace qinghe
