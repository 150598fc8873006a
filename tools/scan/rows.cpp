/*
 * Builds the CSV text that rows.h declares: one header line, one line per Row, timestamps and
 * quoted file names. AppendRow writes columns in the same order CsvHeader names them (optional
 * file field, kColumns, then note and cents, level_db, then utc), so a header and its rows agree
 * only when they are built with the same choice of file, notes and utc. File names go through
 * Utf8Safe before CSV quoting, so bytes that are not UTF-8 come out as \xHH text.
 */
#include "tools/scan/rows.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "core/detector.h"
#include "tools/scan/notes.h"

namespace {

constexpr char kColumns[] = "position,time_s,periods,span_samples,frequency_hz";

// Length of the UTF-8 sequence at `at`, or 0 when the bytes there are not one (overlong forms,
// surrogates and values past U+10FFFF included).
size_t Utf8Length(std::string_view text, size_t at)
{
    // Reads a byte without sign extension; callers pass `at` below text.size(), and the check that
    // follows keeps later bytes inside the view.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    // C0 and C1 are left out because they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs A0 or more next to exclude overlong forms; ED stops at 9F to exclude the
        // surrogates U+D800 to U+DFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs 90 or more (overlong otherwise), and F4 stops at 8F so nothing passes U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first so that a sequence cut off by the end of the name is never read
    // past it.
    if (at + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string Utf8Safe(std::string_view name)
{
    bool valid = true;
    // A first pass only checks, so that a valid name (the usual case) is returned as it is, its
    // backslashes untouched.
    for (size_t at = 0; at < name.size() && valid;) {
        const size_t length = Utf8Length(name, at);
        valid = length != 0;
        at += length;
    }
    if (valid) {
        return std::string(name);
    }
    std::string out;
    for (size_t at = 0; at < name.size();) {
        const size_t length = Utf8Length(name, at);
        if (length == 0) {
            char escaped[8];
            // Example: "caf" followed by the lone byte E9 becomes caf\xE9.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(name[at]));
            out += escaped;
            ++at;
        } else {
            // Backslashes are doubled only in names that needed escaping, so a real backslash
            // followed by "x41" cannot be taken for an escaped byte.
            if (name[at] == '\\') {
                out += '\\';
            }
            out.append(name, at, length);
            at += length;
        }
    }
    return out;
}

} // namespace

std::string CsvHeader(bool withFile, bool withUtc, bool withNotes)
{
    // Example: all three flags give
    // "file,position,time_s,periods,span_samples,frequency_hz,note,cents,level_db,utc".
    std::string header = withFile ? "file," : "";
    header += kColumns;
    header += withNotes ? ",note,cents,level_db" : ",level_db";
    header += withUtc ? ",utc\n" : "\n";
    return header;
}

namespace {

// Appends `v` as printf's "%.6f" would write it, several times faster: a collection or a long
// file has its rows written on the thread that measures.
void AppendFixed6(std::string& out, double v)
{
    // Room for any double written out in full.
    char text[400];
    // Six decimals in fixed notation match "%.6f" digit for digit; if the conversion fails,
    // nothing is appended for this field.
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v,
                                                 std::chars_format::fixed, 6);
    out.append(text, r.ec == std::errc{} ? static_cast<size_t>(r.ptr - text) : 0);
}

template <typename Integer> void AppendInteger(std::string& out, Integer v)
{
    // 24 characters hold any 64-bit integer with its sign, so the result is not checked.
    char text[24];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
    out.append(text, static_cast<size_t>(r.ptr - text));
}

} // namespace

void AppendRow(std::string& out, std::string_view prefix, const Row& r, NoteColumns notes)
{
    out.append(prefix);
    AppendInteger(out, r.position);
    out += ',';
    // time_s comes from the sample position, not from a clock, so file rows stay exact however
    // fast they are written.
    AppendFixed6(out, static_cast<double>(r.position) / kSampleRate);
    out += ',';
    AppendInteger(out, r.periods);
    out += ',';
    AppendInteger(out, r.span);
    out += ',';
    AppendFixed6(out, r.frequencyHz);
    out += ',';
    if (notes) {
        // The note is worked out again for every row from the A4 value in `notes`.
        const NoteReading note = NearestNote(r.frequencyHz, *notes);
        out += note.name;
        out += ',';
        out += FormatCents(note);
        out += ',';
    }
    AppendFixed6(out, r.levelDb);
    // The utc field follows the row's own utcMs, so the header must have been made with withUtc to
    // match.
    if (r.utcMs) {
        out += ',';
        out += FormatUtc(*r.utcMs);
    }
    out += '\n';
}

std::string CsvRow(const Row& row, NoteColumns notes)
{
    std::string out;
    AppendRow(out, {}, row, notes);
    return out;
}

std::string FormatUtc(int64_t utcMs)
{
    // The calendar's own arithmetic: no gmtime_r on Windows, whose gmtime also refuses times
    // before 1970; floor() keeps those right.
    using namespace std::chrono;
    const sys_time<milliseconds> at{milliseconds{utcMs}};
    // Example: utcMs -1 floors to the day 1969-12-31 and leaves 23:59:59.999 of it.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char text[64];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

std::string CsvField(std::string_view name)
{
    const std::string text = Utf8Safe(name);
    // Names without a comma, quote, CR or LF need no quotes; quoting would only add noise.
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside the field is written twice, as CSV requires: a,"b becomes "a,""b".
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}
