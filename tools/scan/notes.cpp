#include "tools/scan/notes.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr const char* kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                    "F#", "G",  "G#", "A",  "A#", "B"};

// MIDI's range: C-1 (8.18 Hz at A4 = 440) to G9 (12 543.85 Hz).
constexpr long kLowest = 0;
constexpr long kHighest = 127;

} // namespace

NoteReading NearestNote(double hz, double a4Hz)
{
    if (!(hz > 0.0) || !(a4Hz > 0.0) || !std::isfinite(hz)) {
        return {"-", 0.0};
    }
    // Semitones above A4 (MIDI note 69).
    const double semitones = 12.0 * std::log2(hz / a4Hz);
    double note = std::floor(semitones + 0.5);
    // Whole hundredths, so that what is written decides which note it is.
    double hundredths = std::round((semitones - note) * 10000.0);
    if (hundredths >= 5000.0) {
        note += 1.0;
        hundredths = -5000.0;
    } else if (hundredths < -5000.0) {
        note -= 1.0;
        hundredths += 10000.0;
    }
    const double midi = note + 69.0;
    if (midi < kLowest || midi > kHighest) {
        return {"-", 0.0};
    }
    const auto m = static_cast<long>(midi);
    const std::string name = std::string(kNames[m % 12]) + std::to_string(m / 12 - 1);
    return {name, hundredths / 100.0};
}

std::string FormatCents(const NoteReading& note)
{
    if (note.name == "-") {
        return "-";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%+.2f", note.cents == 0.0 ? 0.0 : note.cents);
    return text;
}
