#pragma once

#include "sim_state.h"
#include "speech_synth.h"

#include <httplib.h>

namespace qinghe::sim {

/// Registers on `server` the speech service's token path, /oauth/2.0/token (client-credentials
/// grant); every other path gets 404. Each request is logged in `state`'s request log and may be
/// spoiled by the faults set on the role tts_token_host.
void add_tts_token_routes(httplib::Server& server, SimState& state, bool verbose);

/// Registers on `server` the speech service's /text2audio, answering with an mp3 that `synth`
/// makes of the text, or with the service's JSON errors; every other path gets 404. Each request
/// is logged (with its decoded text and voice) and may be spoiled by the faults set on the role
/// tts_host.
void add_tts_routes(httplib::Server& server, SimState& state, SpeechSynth& synth, bool verbose);

} // namespace qinghe::sim
