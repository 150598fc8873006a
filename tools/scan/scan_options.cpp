/*
 * Turns the scanner's command line into a ScanOptions and builds its help text. ParseScanOptions
 * walks argv once and hands each known option's value to a parser for its kind (count, duration,
 * fraction or seconds). Each parser either writes the parsed value into the options or sets
 * `error` and returns false, which ends the parse. After the walk it checks which combinations
 * --live allows and fills in the default job count. Numbers are read as plain decimals only.
 * Negative numbers are singled out so that they are reported as out of range rather than as bad
 * syntax. ScanUsage takes its defaults from a default-constructed ScanOptions, so the help shows
 * the values a run without options uses.
 */
#include "tools/scan/scan_options.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "core/detector.h"

namespace {

// 1.0 in 16.16 fixed point; 0.75 is kept as 49152.
constexpr double kFractionOne = 65536.0;
// The top of every count and duration range; WholeNumber returns one past it to signal overflow.
constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// Empty text counts as not digits, so "" and the halves of "." are rejected.
bool AllDigits(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Plain decimals only ("0.75", "1", ".5", "2."): no sign, exponent, inf or nan, so that what
// is accepted is exactly what the help describes.
bool PlainDecimal(std::string_view text, double& value)
{
    // Splits at the first dot only, so "1.2.3" leaves "2.3" as the fraction part, whose second dot
    // fails the digit check.
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view part =
        dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // A lone "." has neither half and is not a number.
    if (whole.empty() && part.empty()) {
        return false;
    }
    // Checking the digits first keeps signs, exponents, "inf", "nan" and hex out of from_chars,
    // which would otherwise accept some of them.
    if ((!whole.empty() && !AllDigits(whole)) || (!part.empty() && !AllDigits(part))) {
        return false;
    }
    // Together with the digit checks, `end` having to reach the end of the text means from_chars
    // must consume the whole argument.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && std::isfinite(value);
}

// Whole numbers are read in 64 bits so that anything past 32 bits is "out of range", not
// "not a number". Returns false on bad syntax; `value` is clamped to just past 2^32 - 1.
bool WholeNumber(std::string_view text, uint64_t& value)
{
    if (!AllDigits(text)) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A digit string too long even for 64 bits, such as twenty nines, becomes 4294967296, so the
    // caller reports it as out of range rather than as not a number.
    if (ec == std::errc::result_out_of_range) {
        value = kMaxU32 + 1;
        return true;
    }
    return ec == std::errc{} && end == text.data() + text.size();
}

std::string Quoted(std::string_view text)
{
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "'" + std::string.
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    quoted.append(text);
    quoted += '\'';
    return quoted;
}

// "-1", "-0.5" or "-0.05s": a number, but below every range here.
bool NegativeNumber(std::string_view text)
{
    // At least one character must follow the '-'; "-" alone is not a number.
    if (text.size() < 2 || text.front() != '-') {
        return false;
    }
    text.remove_prefix(1);
    // Safe to read back() here: the size was at least 2 before the '-' was removed. "-s" leaves
    // "", which PlainDecimal rejects.
    if (text.back() == 's') {
        text.remove_suffix(1);
    }
    double ignored = 0.0;
    return PlainDecimal(text, ignored);
}

bool ParseCount(std::string_view name, std::string_view text, uint32_t low, uint32_t& out,
                std::string& error)
{
    uint64_t value = 0;
    // Negative numbers get past the syntax check here, so that "-3" is reported with the range
    // below.
    if (!WholeNumber(text, value) && !NegativeNumber(text)) {
        error = std::string(name) + ": " + Quoted(text) + " is not a whole number";
        return false;
    }
    // `low` sets the floor per option: "--jobs 0" fails here with "out of range (1 to
    // 4294967295)".
    if (NegativeNumber(text) || value < low || value > kMaxU32) {
        error = std::string(name) + ": " + Quoted(text) + " is out of range (" +
                std::to_string(low) + " to " + std::to_string(kMaxU32) + ")";
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// Whole samples ("2400") or seconds with an s suffix ("0.05s"), at 48000 samples per second.
bool ParseDuration(std::string_view name, std::string_view text, uint32_t& out, std::string& error)
{
    // Built once, since the negative, the too-large-seconds and the too-large-samples cases all
    // report the same range.
    const std::string range = " is out of range (0 to " + std::to_string(kMaxU32) + " samples)";
    // Catches "-2400" and "-0.05s" before either branch below, so both read as out of range.
    if (NegativeNumber(text)) {
        error = std::string(name) + ": " + Quoted(text) + range;
        return false;
    }
    if (!text.empty() && text.back() == 's') {
        double seconds = 0.0;
        if (!PlainDecimal(text.substr(0, text.size() - 1), seconds)) {
            error = std::string(name) + ": " + Quoted(text) +
                    " is neither a whole number of samples nor seconds such as 0.05s";
            return false;
        }
        // Rounds to the nearest sample: 0.05s at 48000 per second gives 2400.
        const double samples = std::round(seconds * kSampleRate);
        // 100000s would be 4.8e9 samples, past 2^32 - 1, and is refused instead of wrapping in the
        // cast.
        if (samples > static_cast<double>(kMaxU32)) {
            error = std::string(name) + ": " + Quoted(text) + range;
            return false;
        }
        out = static_cast<uint32_t>(samples);
        return true;
    }
    uint64_t value = 0;
    if (!WholeNumber(text, value)) {
        error = std::string(name) + ": " + Quoted(text) +
                " is neither a whole number of samples nor seconds such as 0.05s";
        return false;
    }
    if (value > kMaxU32) {
        error = std::string(name) + ": " + Quoted(text) + range;
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// A fraction from 0 to 1, kept as 16.16 fixed point.
bool ParseFraction(std::string_view name, std::string_view text, int32_t& out, std::string& error)
{
    double value = 0.0;
    // "-0.5s" is let through to the syntax message below, since with its suffix it is no fraction
    // at all.
    if (NegativeNumber(text) && text.back() != 's') {
        error = std::string(name) + ": " + Quoted(text) + " is out of range (0 to 1)";
        return false;
    }
    if (!PlainDecimal(text, value)) {
        error = std::string(name) + ": " + Quoted(text) + " is not a fraction such as 0.75";
        return false;
    }
    if (value > 1.0) {
        error = std::string(name) + ": " + Quoted(text) + " is out of range (0 to 1)";
        return false;
    }
    // The result lies from 0 to 65536; 0.00001 gives 0.65536, which rounds to 1.
    out = static_cast<int32_t>(std::lround(value * kFractionOne));
    return true;
}

// How long to record: seconds above 0, kept as the position where recording ends.
bool ParseSeconds(std::string_view text, uint64_t& endPosition, std::string& error)
{
    double seconds = 0.0;
    // PlainDecimal already refuses a leading '-', so negatives, zero and bad syntax all get this
    // one message.
    if (!PlainDecimal(text, seconds) || seconds <= 0.0) {
        error = "--seconds: " + Quoted(text) + " is not a number of seconds above 0";
        return false;
    }
    // Some 3000 years: far past any recording, and the count stays well inside 64 bits.
    if (seconds > 1e11) {
        error = "--seconds: " + Quoted(text) + " is out of range";
        return false;
    }
    // A positive but tiny value such as 0.00001 rounds to 0 samples and is raised to 1, because an
    // end position of 0 is what ParseScanOptions takes to mean that --seconds was not given.
    endPosition = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(seconds * kSampleRate)));
    return true;
}

} // namespace

uint32_t DefaultJobs()
{
    // sysconf returns -1 when the count is unavailable; that case and 0 both fall back to one job.
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores < 1 ? 1u : static_cast<uint32_t>(cores);
}

bool ParseScanOptions(int argc, char** argv, ScanOptions& options, std::string& error)
{
    bool optionsEnded = false;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        // Help wins at once: the arguments after -h are not read, so an error among them goes
        // unreported.
        if (!optionsEnded && arg == "-h") {
            options.action = ScanOptions::Action::Help;
            return true;
        }
        // "-" alone is standard input, a file like any other.
        if (optionsEnded || arg.size() < 2 || arg.substr(0, 2) != "--") {
            // Any other single-dash word such as "-x" is refused, while "-" and everything after
            // "--" become files, so "-- -x.wav" names a file.
            if (arg.size() >= 2 && arg[0] == '-' && !optionsEnded) {
                error = "unknown option " + Quoted(arg);
                return false;
            }
            options.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }

        // "--name value" or "--name=value".
        std::string_view name = arg;
        std::string_view value;
        bool inlineValue = false;
        // Only the first '=' splits, so "--channel=" yields an empty value, which every value
        // parser rejects.
        if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }

        // --help and --version also end the walk immediately; --with-file only sets a flag and
        // goes on.
        if (name == "--help" || name == "--version" || name == "--with-file") {
            if (inlineValue) {
                error = std::string(name) + " takes no value";
                return false;
            }
            if (name == "--with-file") {
                options.withFile = true;
                continue;
            }
            options.action =
                name == "--help" ? ScanOptions::Action::Help : ScanOptions::Action::Version;
            return true;
        }

        if (name == "--live") {
            if (inlineValue) {
                error = "--live takes no value";
                return false;
            }
            options.live = true;
            continue;
        }

        const bool known = name == "--seconds" || name == "--min-count" ||
                           name == "--min-duration" || name == "--plus-trigger" ||
                           name == "--minus-trigger" || name == "--valid-duration" ||
                           name == "--channel" || name == "--jobs";
        if (!known) {
            error = "unknown option " + Quoted(name);
            return false;
        }
        // The next argument is taken as the value even when it starts with '-', so "--min-count
        // -3" reaches ParseCount and is reported as out of range.
        if (!inlineValue) {
            if (k + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return false;
            }
            value = argv[++k];
        }

        bool ok = false;
        if (name == "--seconds") {
            ok = ParseSeconds(value, options.liveEndPosition, error);
        } else if (name == "--min-count") {
            ok = ParseCount(name, value, kMinMinCount, options.minCount, error);
        } else if (name == "--min-duration") {
            ok = ParseDuration(name, value, options.minDuration, error);
        } else if (name == "--plus-trigger") {
            ok = ParseFraction(name, value, options.plusTrigger, error);
        } else if (name == "--minus-trigger") {
            ok = ParseFraction(name, value, options.minusTrigger, error);
        } else if (name == "--valid-duration") {
            ok = ParseDuration(name, value, options.validDuration, error);
        } else if (name == "--jobs") {
            ok = ParseCount(name, value, 1, options.jobs, error);
        } else {
            // The only known name left at this point is --channel.
            ok = ParseCount(name, value, 1, options.channel, error);
        }
        if (!ok) {
            return false;
        }
    }
    // Parsed --channel and --jobs values are at least 1, and --seconds gives an end position of at
    // least 1, so these checks take any nonzero value to mean the option was given.
    if (options.live) {
        if (!options.files.empty()) {
            error = "--live records the sound input and takes no FILE";
            return false;
        }
        if (options.channel != 0) {
            error = "--channel does not apply to --live (the input is mono)";
            return false;
        }
        if (options.jobs != 0 || options.withFile) {
            error = "--jobs and --with-file apply to files, not to --live";
            return false;
        }
        return true;
    }
    if (options.liveEndPosition != 0) {
        error = "--seconds applies to --live only";
        return false;
    }
    if (options.files.empty()) {
        error = "no input FILE given (try --help)";
        return false;
    }
    // The core count is only filled in for file scans, after the --live checks have read `jobs` as
    // still unset.
    if (options.jobs == 0) {
        options.jobs = DefaultJobs();
    }
    return true;
}

namespace {

// "2400 = 0.05s": samples, and the same in seconds as short as it reads exactly.
std::string Duration(uint32_t samples)
{
    char seconds[32];
    // For example 2400 samples prints as "2400 = 0.05s".
    std::snprintf(seconds, sizeof seconds, "%g", samples / kSampleRate);
    return std::to_string(samples) + " = " + seconds + "s";
}

std::string Fraction(int32_t fixed)
{
    char text[32];
    // Turns the fixed-point value back into a decimal: 49152 prints as 0.75.
    std::snprintf(text, sizeof text, "%g", fixed / kFractionOne);
    return text;
}

} // namespace

std::string ScanUsage()
{
    // A default-constructed ScanOptions, so the defaults shown are the ones a run without options
    // uses.
    const ScanOptions d;
    std::string text = R"(Usage: tovalisk-scan [options] FILE...
       tovalisk-scan --live [--seconds S] [options]

Runs the live meter's frequency and level detector over sound files and prints one CSV row
per published measurement on standard output.

FILE is any sound or video file FFmpeg reads (WAV, AIFF, FLAC, MP3, Ogg Vorbis, Opus, AAC and
M4A, MP4, MKV, WebM, WMA, ...); its first sound stream is read to its end. - is standard
input, streamed whatever its format. Several channels are mixed to mono by averaging; other
sample rates are converted to 48000 Hz (libsoxr, high quality); other sample formats are
rounded to 16 bits with clipping. 48 kHz 16-bit mono PCM is used as it is. With several FILEs, each file's rows
come in the order given and start with the file's name. The measurement's defaults are the
live meter's.

With --live, records the default sound input the way the live meter does and prints each
row as it is published, with one more column, utc. position and time_s count from the start
of recording. It runs until --seconds S of recording, Ctrl+C (SIGINT) or SIGTERM, or until
the reader of standard output goes away, and exits with 0. Rows queue up in memory while the
reader is slow. When the input goes away a line on standard error says so, and another when
it is back; the detector then starts over.

Options:
  --live              record the default sound input instead of reading FILEs
  --seconds S         with --live: stop after S seconds of recording
  --channel N         analyse channel N only (1 is the first) instead of the mix
  --min-count N       publish after more than N cycles, N at least )" +
                       std::to_string(kMinMinCount) + " (default " + std::to_string(d.minCount) +
                       R"()
  --min-duration D    shortest span of a measurement (default )" +
                       Duration(d.minDuration) + R"()
  --plus-trigger F    fraction of the running peak reference that a peak must reach
                      (default )" +
                       Fraction(d.plusTrigger) + R"()
  --minus-trigger F   the same for troughs (default )" +
                       Fraction(d.minusTrigger) + R"()
  --valid-duration D  start over after more than D without a peak or trough
                      (default )" +
                       Duration(d.validDuration) + R"()
  --with-file         start every row with the file's name, also for one FILE
  --jobs N            scan up to N files at a time (default: the number of cores);
                      the output is the same for any N
  -h, --help          print this help and exit
  --version           print the version and exit

D is a whole number of samples at 48000 per second (2400) or seconds with an s suffix
(0.05s, rounded to the nearest sample), from 0 to 4294967295 samples. F is a fraction from
0 to 1 (0.75), kept in steps of 1/65536. Values may also be given as --option=VALUE.

Columns:
  file          the FILE as given, quoted as CSV needs (only with several FILEs or
                --with-file)
  position      48 kHz samples from 0 at the file's first sample, where the measurement
                was published
  time_s        position / 48000
  periods       whole periods counted over span_samples samples
  span_samples  the samples the measurement spans
  frequency_hz  periods * 48000 / span_samples
  level_db      the last cycle's peak-to-peak swing relative to 65535
  utc           with --live: the wall-clock time of publication, 2026-03-01T12:00:00.250Z

Progress is shown on standard error when it is a terminal and the scan takes a while.
A file in which no measurement is published (silence, no zero crossings) is noted there.

Exit status:
  0  every FILE was analysed (also when one ends early: a warning says so)
  2  a usage error, or a FILE that cannot be read (the other FILEs are still scanned),
     or with --live no sound input device
)";
    return text;
}
