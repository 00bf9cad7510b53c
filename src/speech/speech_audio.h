#pragma once

#include "util/text.h"

#include <string>

namespace qinghe {

/// The audio of one announcement as the speech service returned it, or why there is none.
struct SpeechAudio {
    /// The mp3 bytes; empty when the service gave no audio.
    Bytes mp3;
    /// Why there is no audio ("no token: HTTP 500", "err_no 502: authentication failed.", ...);
    /// empty when `mp3` holds audio.
    std::string error;

    bool ok() const { return error.empty() && !mp3.empty(); }
};

} // namespace qinghe
