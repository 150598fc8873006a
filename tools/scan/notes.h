#pragma once

// Equal-tempered note names for measured frequencies, against any reference for A4.

#include <string>

struct NoteReading {
    // Scientific pitch notation with sharps ("A4", "C#5"), or "-" outside C-1 to G9.
    std::string name;
    // Hundredths of a semitone from that note, rounded to two decimals, -50.00 to +49.99.
    double cents;
};

// The nearest note to `hz` with A4 at `a4Hz`. A frequency exactly between two notes goes to the
// upper one, and a deviation that rounds to +50.00 is written as -50.00 from the note above, so
// the same frequency never reads as both.
NoteReading NearestNote(double hz, double a4Hz);

// The cents column as written: "-12.34", "+0.00", or "-" with no note.
std::string FormatCents(const NoteReading& note);
