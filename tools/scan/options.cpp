/*
 * Turns argv into ScanOptions by matching each option against one table, kOptions, whose rows give
 * an option's names, its value's name, a help text and a function that checks the value and stores
 * it; ScanUsage builds the option list of --help from the same rows. ParseScanOptions walks argv,
 * splits "--name=value", finds the row and calls its apply function with a shared Parse, which
 * carries the options and a flag that stops parsing early. Once argv is used up it rejects
 * combinations that do not fit together, reads the --files-from list, splices its names in among
 * the FILEs and fills in the defaults that depend on the rest.
 */
#include "tools/scan/options.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/detector.h"
#include "tools/scan/system/system.h"

namespace {

// Messages made in one piece from a format, so that the binary holds their words whole.
template <typename... Args> std::string Formatted(const char* format, Args... args)
{
    // A message longer than 255 characters is cut off at that length by snprintf.
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// In 16.16 fixed point 1.0 is 65536, so a fraction of 0.75 is stored as 49152.
constexpr double kFractionOne = 65536.0;
// Both the upper limit of counts and durations and, plus one, the value WholeNumber reports when
// its digits overflow 64 bits.
constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

bool AllDigits(std::string_view text)
{
    // An empty string is not a number, so "--channel=" fails as "not a whole number".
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
    // Splits at the first dot, so a second dot lands in the fractional part and fails the digit
    // test, as in "1.2.3".
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view part =
        dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // A lone "." has digits on neither side and is rejected.
    if (whole.empty() && part.empty()) {
        return false;
    }
    if ((!whole.empty() && !AllDigits(whole)) || (!part.empty() && !AllDigits(part))) {
        return false;
    }
    // The digit tests have already ruled out signs and exponents; from_chars must still consume
    // the whole text, and the result must be finite.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && std::isfinite(value);
}

// Whole numbers are read in 64 bits so that anything past 32 bits is "out of range", not
// "not a number". Returns false on bad syntax; `value` is clamped to just past 2^32 - 1.
bool WholeNumber(std::string_view text, uint64_t& value)
{
    // Checking the digits first keeps a sign, a space or a leading plus out.
    if (!AllDigits(text)) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Past 64 bits the value becomes kMaxU32 + 1, so a caller's "> kMaxU32" test reports such
    // input as out of range.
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
    // Room for the text plus the two quotes.
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    quoted.append(text);
    quoted += '\'';
    return quoted;
}

// "-1", "-0.5" or "-0.05s": a number, but below every range here.
bool NegativeNumber(std::string_view text)
{
    // A lone "-" names standard input and is not a number, so at least two characters are needed.
    if (text.size() < 2 || text.front() != '-') {
        return false;
    }
    text.remove_prefix(1);
    // Only one trailing s is dropped; "-s" leaves an empty string, which PlainDecimal rejects.
    if (text.back() == 's') {
        text.remove_suffix(1);
    }
    double ignored = 0.0;
    return PlainDecimal(text, ignored);
}

bool ParseCount(std::string_view name, std::string_view text, uint32_t low, uint32_t& out,
                std::string& error)
{
    // A negative passes this first test, so "-3" is reported as out of range rather than as not a
    // number; value stays 0 for it.
    uint64_t value = 0;
    if (!WholeNumber(text, value) && !NegativeNumber(text)) {
        error = std::string(name) + ": " + Quoted(text) + " is not a whole number";
        return false;
    }
    // Example: "--channel 0" fails here with "out of range (1 to 4294967295)".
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
    // One range message serves the negative case, too many seconds and too many samples.
    const std::string range = " is out of range (0 to " + std::to_string(kMaxU32) + " samples)";
    if (NegativeNumber(text)) {
        error = std::string(name) + ": " + Quoted(text) + range;
        return false;
    }
    // A trailing s means seconds; "s" alone leaves nothing to parse and gets the syntax error
    // below.
    if (!text.empty() && text.back() == 's') {
        double seconds = 0.0;
        if (!PlainDecimal(text.substr(0, text.size() - 1), seconds)) {
            error = std::string(name) + ": " + Quoted(text) +
                    " is neither a whole number of samples nor seconds such as 0.05s";
            return false;
        }
        // Rounded to the nearest sample: 0.05s at 48000 per second is 2400 samples, 0.00001s
        // rounds to 0.
        const double samples = std::round(seconds * kSampleRate);
        // The check is made on the double, before the cast, which could not hold a larger count.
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
    // A negative fraction is out of range; "-0.5s" passes this test because of its suffix and is
    // then rejected below as not a fraction.
    if (NegativeNumber(text) && text.back() != 's') {
        error = std::string(name) + ": " + Quoted(text) + " is out of range (0 to 1)";
        return false;
    }
    if (!PlainDecimal(text, value)) {
        error = std::string(name) + ": " + Quoted(text) + " is not a fraction such as 0.75";
        return false;
    }
    // 1 itself is allowed and is stored as exactly 65536.
    if (value > 1.0) {
        error = std::string(name) + ": " + Quoted(text) + " is out of range (0 to 1)";
        return false;
    }
    // Rounded to the nearest step of 1/65536: 0.1 gives 6553.6, stored as 6554.
    out = static_cast<int32_t>(std::lround(value * kFractionOne));
    return true;
}

// How long to record: seconds above 0, kept as the position where recording ends.
bool ParseSeconds(std::string_view text, uint64_t& endPosition, std::string& error)
{
    double seconds = 0.0;
    // Zero is rejected here, and a negative fails PlainDecimal, so both get this one message.
    if (!PlainDecimal(text, seconds) || seconds <= 0.0) {
        error = Formatted("--seconds: %s is not a number of seconds above 0", Quoted(text).c_str());
        return false;
    }
    // Some 3000 years: far past any recording, and the count stays well inside 64 bits.
    if (seconds > 1e11) {
        error = "--seconds: " + Quoted(text) + " is out of range";
        return false;
    }
    // A positive duration shorter than half a sample would round to 0, which means no end; it is
    // raised to 1 so that recording still stops.
    endPosition = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(seconds * kSampleRate)));
    return true;
}

// The reference for A4: 400 to 480 Hz, kept to two decimals.
bool ParseA4(std::string_view text, double& a4Hz, std::string& error)
{
    double value = 0.0;
    // A negative is let through here so that it is reported as out of range, not as "not a
    // frequency".
    if (!PlainDecimal(text, value) && !NegativeNumber(text)) {
        error = "--a4: " + Quoted(text) + " is not a frequency in Hz such as 442";
        return false;
    }
    // Rounding comes before the range test, so "399.996" is kept as 400.00 and accepted, and
    // "480.004" as 480.00.
    const double kept = std::round(value * 100.0) / 100.0;
    if (NegativeNumber(text) || kept < 400.0 || kept > 480.0) {
        error = "--a4: " + Quoted(text) + " is out of range (400 to 480 Hz)";
        return false;
    }
    a4Hz = kept;
    return true;
}

} // namespace

namespace {

// "2400 = 0.05s": samples, and the same in seconds as short as it reads exactly.
std::string Duration(uint32_t samples)
{
    char seconds[32];
    // %g gives at most six significant digits without trailing zeros: 2400 samples print as
    // "0.05".
    std::snprintf(seconds, sizeof seconds, "%g", samples / kSampleRate);
    return std::to_string(samples) + " = " + seconds + "s";
}

std::string Fraction(int32_t fixed)
{
    char text[32];
    // Prints the stored step back as a decimal: 49152 prints as 0.75.
    std::snprintf(text, sizeof text, "%g", fixed / kFractionOne);
    return text;
}

// Where parsing stands: the options so far, and what ends it early.
struct Parse {
    // A reference, so every apply function writes straight into the caller's options.
    ScanOptions& options;
    // Set by --help, --version and --list-devices; the argv loop stops there and the later checks
    // are skipped.
    bool done = false;
    // Where the names of --files-from go among the FILEs.
    size_t listAt = 0;
    // Kept apart from a4Hz because "--a4 440" leaves it at its default value; only this flag tells
    // that --a4 was given.
    bool a4Given = false;
};

// One option: its names, the name of its value (none for a switch), its help (lines after the
// first indented by the table's layout), and what it does with its value.
struct OptionRow {
    const char* shortName;
    const char* longName;
    const char* value;
    // Help is a function so that texts built from the defaults are made only when asked for.
    std::string (*help)();
    bool (*apply)(Parse& parse, std::string_view value, std::string& error);
};

// Rows appear in --help in this order; a switch's apply returns the result of assigning true,
// which is true.
const OptionRow kOptions[] = {
    {nullptr, "--live", nullptr,
     [] {
         return std::string("record the default sound input (or --device's) instead of\n"
                            "reading FILEs");
     },
     [](Parse& p, std::string_view, std::string&) { return p.options.live = true; }},
    {nullptr, "--seconds", "S",
     [] { return std::string("with --live: stop after S seconds of recording"); },
     [](Parse& p, std::string_view v, std::string& e) {
         return ParseSeconds(v, p.options.liveEndPosition, e);
     }},
    {nullptr, "--device", "N|NAME",
     [] {
         return std::string("with --live: record from input device N, or the one named NAME\n"
                            "(the whole name, else the start of one name); see --list-devices");
     },
     [](Parse& p, std::string_view v, std::string& e) {
         // An empty value can arrive as "--device=" or as an empty argument.
         if (v.empty()) {
             e = "--device needs a device's number or name (see --list-devices)";
             return false;
         }
         p.options.device = v;
         return true;
     }},
    {nullptr, "--list-devices", nullptr,
     [] {
         return std::string("print the sound input devices, one a line: the number --device\n"
                            "takes and the name; * marks the default input");
     },
     [](Parse& p, std::string_view, std::string&) {
         p.options.action = ScanOptions::Action::ListDevices;
         // Returns true, so parsing succeeds, and ends the argv loop.
         return p.done = true;
     }},
    {nullptr, "--notes", nullptr,
     [] {
         return std::string("add the columns note (the nearest equal-tempered note, C-1 to\n"
                            "G9, such as A4 or C#5) and cents (-50.00 to +49.99 from it)\n"
                            "after frequency_hz; a frequency exactly between two notes goes\n"
                            "to the upper one (as -50.00)");
     },
     [](Parse& p, std::string_view, std::string&) { return p.options.notes = true; }},
    {nullptr, "--a4", "HZ",
     [] {
         return std::string("with --notes: A4 is HZ, from 400 to 480 with two decimals kept\n"
                            "(default 440; 442 and 415 are common)");
     },
     [](Parse& p, std::string_view v, std::string& e) {
         // Set before the value is checked; a bad value fails the parse anyway.
         p.a4Given = true;
         return ParseA4(v, p.options.a4Hz, e);
     }},
    {nullptr, "--files-from", "LIST",
     [] {
         return std::string("also scan the files named in LIST, one per line (- reads the\n"
                            "names from standard input); rows start with the file's name");
     },
     [](Parse& p, std::string_view v, std::string& e) {
         // An empty value is refused below, so a non-empty filesFrom always means the option was
         // already given.
         if (!p.options.filesFrom.empty()) {
             e = "--files-from may be given once";
             return false;
         }
         if (v.empty()) {
             e = "--files-from needs the name of a list, or - for standard input";
             return false;
         }
         // Read once all options are known.
         p.options.filesFrom = v;
         p.listAt = p.options.files.size();
         return true;
     }},
    {"-0", "--null", nullptr,
     [] { return std::string("the names in LIST end with a NUL byte, as find -print0 writes"); },
     [](Parse& p, std::string_view, std::string&) { return p.options.nulSeparated = true; }},
    {nullptr, "--no-header", nullptr,
     [] { return std::string("leave out the header line (to append to an earlier run's CSV)"); },
     [](Parse& p, std::string_view, std::string&) { return p.options.noHeader = true; }},
    {nullptr, "--channel", "N",
     [] { return std::string("analyse channel N only (1 is the first) instead of the mix"); },
     [](Parse& p, std::string_view v, std::string& e) {
         // A low of 1 rejects 0, which channel uses to mean the mix of all channels.
         return ParseCount("--channel", v, 1, p.options.channel, e);
     }},
    {nullptr, "--min-count", "N",
     [] {
         return Formatted("publish after more than N cycles, N at least %u (default %u)",
                          kMinMinCount, kDefaultMinCount);
     },
     [](Parse& p, std::string_view v, std::string& e) {
         return ParseCount("--min-count", v, kMinMinCount, p.options.minCount, e);
     }},
    {nullptr, "--min-duration", "D",
     [] {
         return "shortest span of a measurement (default " + Duration(kDefaultMinDuration) + ")";
     },
     [](Parse& p, std::string_view v, std::string& e) {
         return ParseDuration("--min-duration", v, p.options.minDuration, e);
     }},
    {nullptr, "--plus-trigger", "F",
     [] {
         return "fraction of the running peak reference that a peak must reach\n(default " +
                Fraction(kDefaultPlusTrigger) + ")";
     },
     [](Parse& p, std::string_view v, std::string& e) {
         return ParseFraction("--plus-trigger", v, p.options.plusTrigger, e);
     }},
    {nullptr, "--minus-trigger", "F",
     [] { return "the same for troughs (default " + Fraction(kDefaultMinusTrigger) + ")"; },
     [](Parse& p, std::string_view v, std::string& e) {
         return ParseFraction("--minus-trigger", v, p.options.minusTrigger, e);
     }},
    {nullptr, "--valid-duration", "D",
     [] {
         return "start over after more than D without a peak or trough\n(default " +
                Duration(kDefaultValidDuration) + ")";
     },
     [](Parse& p, std::string_view v, std::string& e) {
         return ParseDuration("--valid-duration", v, p.options.validDuration, e);
     }},
    {nullptr, "--with-file", nullptr,
     [] { return std::string("start every row with the file's name, also for one FILE"); },
     [](Parse& p, std::string_view, std::string&) { return p.options.withFile = true; }},
    {nullptr, "--jobs", "N",
     [] {
         return std::string("scan up to N files at a time (default: the number of cores);\n"
                            "the output is the same for any N");
     },
     [](Parse& p, std::string_view v, std::string& e) {
         // A low of 1 leaves jobs at 0 only when --jobs was not given, which the --live check and
         // the default below rely on.
         return ParseCount("--jobs", v, 1, p.options.jobs, e);
     }},
    {"-h", "--help", nullptr, [] { return std::string("print this help and exit"); },
     [](Parse& p, std::string_view, std::string&) {
         p.options.action = ScanOptions::Action::Help;
         return p.done = true;
     }},
    {nullptr, "--version", nullptr, [] { return std::string("print the version and exit"); },
     [](Parse& p, std::string_view, std::string&) {
         p.options.action = ScanOptions::Action::Version;
         return p.done = true;
     }},
};

const OptionRow* Find(std::string_view name)
{
    // An exact match on the long name, or on the short name of the two rows that have one.
    for (const OptionRow& row : kOptions) {
        if (name == row.longName || (row.shortName != nullptr && name == row.shortName)) {
            return &row;
        }
    }
    return nullptr;
}

// The names of a list of files: lines (a last one without its newline too, empty ones
// skipped), or NUL-ended names.
bool ReadList(const std::string& list, bool nul, std::vector<std::string>& names,
              std::string& error)
{
    const bool stdinList = list == "-";
    // Standard input is used as it is and is never closed here.
    std::FILE* in = stdinList ? stdin : scan_system::OpenStream(list, "rb");
    if (in == nullptr) {
        error = "--files-from: " + list + ": " + std::strerror(errno);
        return false;
    }
    // Names end at a NUL with -0, otherwise at a newline.
    const int end = nul ? '\0' : '\n';
    std::string name;
    int c = 0;
    while ((c = std::getc(in)) != EOF) {
        if (c != end) {
            name += static_cast<char>(c);
            continue;
        }
        // One carriage return before the newline is dropped, so lists with CRLF line ends give the
        // same names; NUL-ended names keep every byte.
        if (!nul && !name.empty() && name.back() == '\r') {
            name.pop_back();
        }
        // Blank lines and consecutive NULs add no empty names.
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
        name.clear();
    }
    const bool failed = std::ferror(in) != 0;
    // errno is saved before fclose, which may change it.
    const int readErrno = errno;
    if (!stdinList) {
        std::fclose(in);
    }
    if (failed) {
        error = "--files-from: " + (stdinList ? std::string("standard input") : list) + ": " +
                std::strerror(readErrno);
        return false;
    }
    // A last name without a closing newline or NUL still counts, but only if the read did not
    // fail.
    if (!name.empty()) {
        names.push_back(std::move(name));
    }
    return true;
}

} // namespace

uint32_t DefaultJobs()
{
    const unsigned cores = scan_system::Cores();
    // A core count of 0 still gives one job.
    return cores < 1 ? 1u : cores;
}

bool ParseScanOptions(int argc, char** argv, ScanOptions& options, std::string& error)
{
    Parse parse{options};
    bool optionsEnded = false;
    for (int k = 1; k < argc && !parse.done; ++k) {
        const std::string_view arg = argv[k];
        // "-" alone is standard input, a file like any other.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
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
        // Only long options are split at '=': "-0=x" stays one name and is reported as an unknown
        // option.
        if (const size_t eq = arg.find('='); eq != std::string_view::npos && arg[1] == '-') {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        const OptionRow* row = Find(name);
        if (row == nullptr) {
            error = "unknown option " + Quoted(name);
            return false;
        }
        // A switch takes no value, so "--live=1" is an error rather than ignored.
        if (row->value == nullptr && inlineValue) {
            error = std::string(name) + " takes no value";
            return false;
        }
        if (row->value != nullptr && !inlineValue) {
            if (k + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return false;
            }
            // The next argument is taken even if it starts with '-': "--a4 -5" reaches ParseA4 and
            // is reported as out of range.
            value = argv[++k];
        }
        if (!row->apply(parse, value, error)) {
            return false;
        }
    }
    // Help, version and device listing need no input, so none of the checks below applies to them.
    if (parse.done) {
        return true;
    }

    if (parse.a4Given && !options.notes) {
        error = "--a4 sets the reference of the note columns: add --notes";
        return false;
    }
    if (!options.device.empty() && !options.live) {
        error = "--device applies to --live only";
        return false;
    }

    // With --live no file may be given and none of the file-only options; jobs stays 0, since it
    // is used for files only.
    if (options.live) {
        if (!options.files.empty() || !options.filesFrom.empty()) {
            error = options.filesFrom.empty() ? "--live records the sound input and takes no FILE"
                                              : "--files-from applies to files, not to --live";
            return false;
        }
        if (options.channel != 0) {
            error = "--channel does not apply to --live (the input is mono)";
            return false;
        }
        if (options.jobs != 0 || options.withFile || options.nulSeparated) {
            error = "--jobs, --with-file and -0 apply to files, not to --live";
            return false;
        }
        return true;
    }
    // Left at 0 unless --seconds was given, since ParseSeconds never stores 0.
    if (options.liveEndPosition != 0) {
        error = "--seconds applies to --live only";
        return false;
    }
    if (options.nulSeparated && options.filesFrom.empty()) {
        error = "-0 applies to the names of --files-from";
        return false;
    }
    // Counts "-" among the FILEs given on the command line; the list's own names are counted once
    // it has been read.
    const auto stdinFiles = std::count(options.files.begin(), options.files.end(), "-");
    if (stdinFiles + (options.filesFrom == "-" ? 1 : 0) > 1) {
        error = "standard input (-) can be read only once";
        return false;
    }
    if (!options.filesFrom.empty()) {
        std::vector<std::string> listed;
        // The list is read only now, once -0 is known whatever its place among the options.
        if (!ReadList(options.filesFrom, options.nulSeparated, listed, error)) {
            return false;
        }
        // Standard input that holds the list cannot also be one of the files it names.
        if (options.filesFrom == "-" &&
            std::find(listed.begin(), listed.end(), "-") != listed.end()) {
            error = "standard input (-) can be read only once: it holds the list of files";
            return false;
        }
        // Example: "-" as a FILE plus a list file that names "-" makes two readings of standard
        // input.
        if (stdinFiles + std::count(listed.begin(), listed.end(), "-") > 1) {
            error = "standard input (-) can be read only once";
            return false;
        }
        // The list's names go where --files-from stands among the FILEs.
        options.files.insert(options.files.begin() + static_cast<std::ptrdiff_t>(parse.listAt),
                             listed.begin(), listed.end());
        // Rows name their file whenever a list is used, even if it names only one file; a list
        // alone counts as input, so the empty-FILE error is not raised.
        options.withFile = true;
    } else if (options.files.empty()) {
        error = "no input FILE given (try --help)";
        return false;
    }
    if (options.files.size() > 1) {
        options.withFile = true;
    }
    // A jobs value of 0 means --jobs was not given, since its parser rejects 0.
    if (options.jobs == 0) {
        options.jobs = DefaultJobs();
    }
    return true;
}

std::string ScanUsage()
{
    std::string text = R"(Usage: tovalisk-scan [options] FILE...
  or:  tovalisk-scan --live [--device N|NAME] [--seconds S] [options]
  or:  tovalisk-scan --list-devices

Runs the live meter's frequency and level detector over sound files and prints one CSV row
per published measurement on standard output.

FILE is any sound or video file FFmpeg reads (WAV, AIFF, FLAC, MP3, Ogg Vorbis, Opus, AAC and
M4A, MP4, MKV, WebM, WMA, ...); its first sound stream is read to its end. - is standard
input, streamed whatever its format, and may be named once. Several channels are mixed to
mono by averaging; other sample rates are converted to 48000 Hz (libsoxr, high quality); other
sample formats are rounded to 16 bits with clipping. 48 kHz 16-bit mono PCM is used as it is.
With several FILEs, each file's rows come in the order given, each starting with the file's
name, under one header. The measurement's defaults are the live meter's.

With --live, records the default sound input (or the one --device names) the way the live
meter does and prints each row as it is published, with one more column, utc. position and
time_s count from the start of recording. It runs until --seconds S of recording, Ctrl+C
(SIGINT) or SIGTERM, or until the reader of standard output goes away, and exits with 0. Rows
queue up in memory while the reader is slow. When the input goes away a line on standard error
says so, and another when it is back (on the same device); the detector then starts over.

Options:
)";
    // The column where every help text starts, its first line and the lines after it.
    constexpr size_t kHelpColumn = 22;
    for (const OptionRow& row : kOptions) {
        std::string names = "  ";
        if (row.shortName != nullptr) {
            names += std::string(row.shortName) + ", ";
        }
        names += row.longName;
        if (row.value != nullptr) {
            names += std::string(" ") + row.value;
        }
        // A name that leaves fewer than two spaces before the column goes on its own line, and its
        // help starts on the next one: "  --min-duration D" is 18 characters, 20 fits within 22,
        // so 4 spaces are added.
        names += names.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - names.size(), ' ')
                                                 : "\n" + std::string(kHelpColumn, ' ');
        std::string help = row.help();
        // The search resumes just after the newline, inside the spaces just inserted, which hold
        // no newline, so each line break is indented once.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
            help.insert(at + 1, kHelpColumn, ' ');
        }
        text += names + help + "\n";
    }
    text += R"(
D is a whole number of samples at 48000 per second (2400) or seconds with an s suffix
(0.05s, rounded to the nearest sample), from 0 to 4294967295 samples. F is a fraction from
0 to 1 (0.75), kept in steps of 1/65536. Values may also be given as --option=VALUE.
A file name that is not valid UTF-8 is written with each byte that is not as \xHH and each
backslash doubled, so that the CSV stays UTF-8.

CSV output:
  file          the FILE as given, quoted as CSV needs (only with several FILEs,
                --files-from or --with-file)
  position      48 kHz samples from 0 at the file's first sample, where the measurement
                was published
  time_s        position / 48000
  periods       whole periods counted over span_samples samples
  span_samples  the samples the measurement spans
  frequency_hz  periods * 48000 / span_samples
  note          with --notes: the nearest equal-tempered note to frequency_hz, A4 at
                --a4 (440 Hz by default), or - outside C-1 to G9
  cents         with --notes: how far frequency_hz is from that note, -50.00 to +49.99
  level_db      the last cycle's peak-to-peak swing relative to 65535
  utc           with --live: the wall-clock time of publication, 2026-03-01T12:00:00.250Z

Progress is shown on standard error when it is a terminal and the scan takes a while.
A file in which no measurement is published is noted there, with what was seen (silence,
no zero crossings, or no steady period).

Exit status:
  0  every FILE was analysed (also when one ends early: a warning says so)
  2  a usage error, a FILE that cannot be read (the other FILEs are still scanned), an
     error writing the output (the run ends at once), or with --live no sound input device
)";
    return text;
}
