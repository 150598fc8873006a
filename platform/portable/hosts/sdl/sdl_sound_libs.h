#pragma once

// Between the SDL host's sound side and sdl_sound_libs.cpp: the sound libraries SDL loads at
// run time, met by us first.

namespace sdlhost {

// Turns off ALSA's own error printing (its probing for cards that are not there), in the copy
// of the library SDL will use.
void QuietAlsa();

// What a PulseAudio server (or PipeWire's PulseAudio service) offers, asked over a connection
// of our own before SDL's driver meets it: SDL 2.26's driver crashes on starting when the
// server has no default output or no default input. A server that takes the connection but
// does not answer within two seconds counts as lacking: SDL would wait on it for good.
enum class PulseServer { unreachable, complete, lacking };
PulseServer AskPulse();

} // namespace sdlhost
