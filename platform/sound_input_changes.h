#pragma once

// Not a Win32 call: where our own layer runs, the default input can go away while it is
// recorded (the sound server stops, the only source is removed) and come back later. The layer
// writes nothing about it; a program that wants to tell its user is told here, on a thread of
// the layer's, and words its own line. Not on Windows.

enum class SoundInputChange { Lost, Back };
using SoundInputChangeReport = void (*)(SoundInputChange change);

// Replaces the report (nullptr for none, the start). Call before waveInOpen.
void ReportSoundInputChanges(SoundInputChangeReport report);
