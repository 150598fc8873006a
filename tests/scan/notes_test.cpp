#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tools/scan/notes.h"

namespace {

struct NoteCase {
    double hz;
    double a4;
    const char* name;
    const char* cents;
};

class Notes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(Notes, NearestEqualTemperedNoteAndCents)
{
    const NoteCase& c = GetParam();
    const NoteReading note = NearestNote(c.hz, c.a4);
    EXPECT_EQ(note.name, c.name) << c.hz << " Hz at A4 = " << c.a4;
    EXPECT_EQ(FormatCents(note), c.cents) << c.hz << " Hz at A4 = " << c.a4;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Notes,
    ::testing::Values(
        NoteCase{440.0, 440.0, "A4", "+0.00"}, NoteCase{27.5, 440.0, "A0", "+0.00"},
        NoteCase{4186.01, 440.0, "C8", "+0.00"}, NoteCase{1000.0, 440.0, "B5", "+21.31"},
        NoteCase{261.63, 440.0, "C4", "+0.03"}, NoteCase{466.16, 440.0, "A#4", "-0.01"},
        NoteCase{442.0, 442.0, "A4", "+0.00"}, NoteCase{440.0, 442.0, "A4", "-7.85"},
        NoteCase{1000.0, 442.0, "B5", "+13.46"}, NoteCase{261.63, 442.0, "C4", "-7.82"},
        NoteCase{415.0, 415.0, "A4", "+0.00"}, NoteCase{440.0, 415.0, "A#4", "+1.27"},
        NoteCase{82.41, 415.0, "F2", "+1.34"},
        // Exactly between A4 and A#4, and between G#4 and A4: the upper note.
        NoteCase{440.0 * 1.0293022366434921, 440.0, "A#4", "-50.00"},
        NoteCase{440.0 / 1.0293022366434921, 440.0, "A4", "-50.00"},
        // Just below the middle: +49.99 as long as it rounds so, else the upper note.
        NoteCase{454.9363, 442.0, "A4", "+49.94"},
        NoteCase{454.9515780848, 442.0, "A#4", "-50.00"},
        // Outside C-1 to G9, or no frequency at all.
        NoteCase{8.18, 440.0, "C-1", "+0.89"}, NoteCase{7.9, 440.0, "-", "-"},
        NoteCase{13000.0, 440.0, "-", "-"}, NoteCase{0.0, 440.0, "-", "-"}));

TEST(NotesSweep, NoFrequencyReadsAsPlusFiftyAndTheBoundariesGoUp)
{
    // Fine steps across every boundary between 20 Hz and 5 kHz, for three references.
    for (double a4 : {415.0, 440.0, 442.0}) {
        std::string lastName;
        double lastCents = 0.0;
        for (double hz = 20.0; hz < 5000.0; hz *= 1.0000577) {
            const NoteReading note = NearestNote(hz, a4);
            ASSERT_GE(note.cents, -50.0) << hz;
            ASSERT_LT(note.cents, 50.0) << hz;
            // Cents only grow within a note; a new note starts at its lower edge.
            if (note.name == lastName) {
                ASSERT_GE(note.cents, lastCents) << hz;
            } else if (!lastName.empty()) {
                ASSERT_LT(note.cents, -49.9) << hz << " " << note.name;
            }
            lastName = note.name;
            lastCents = note.cents;
        }
    }
}

} // namespace
