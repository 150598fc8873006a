// tovalisk-scan: the live meter's detector over sound files (or the live input), one CSV row
// per measurement.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/scan/collection.h"
#include "tools/scan/devices.h"
#include "tools/scan/input/sound_input.h"
#include "tools/scan/live.h"
#include "tools/scan/options.h"
#include "tools/scan/report.h"
#include "tools/scan/system/system.h"

namespace {

// Writes text to standard output and flushes at once, so a failed write is reported here; the exit
// code also reflects any error reported earlier.
int Print(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) != 0) {
        report::Error("error writing the output");
    }
    return report::ExitCode();
}

int ListDevices()
{
    const std::vector<InputDevice> devices = ListInputDevices();
    // An empty device list is only a notice: the list text is still printed and the exit code is
    // unchanged.
    if (devices.empty()) {
        report::Say(report::Level::Notice, "no sound input device");
    }
    return Print(DeviceListText(devices));
}

} // namespace

int main(int argc, char** argv)
{
    scan_system::PrepareStreams();
    std::vector<std::string> arguments = scan_system::Arguments(argc, argv);
    // Pointers into `arguments`, so that vector must outlive parsing; the trailing null ends the
    // list as argv does.
    std::vector<char*> utf8Argv;
    for (std::string& argument : arguments) {
        utf8Argv.push_back(argument.data());
    }
    utf8Argv.push_back(nullptr);

    ScanOptions options;
    std::string error;
    if (!ParseScanOptions(argc, utf8Argv.data(), options, error)) {
        report::Error(error);
        return report::ExitCode();
    }
    // Help, version and the device list return before any scanning starts.
    switch (options.action) {
    case ScanOptions::Action::Help:
        return Print(ScanUsage());
    case ScanOptions::Action::Version:
        return Print(std::string("tovalisk-scan ") + TOVALISK_VERSION + " (" + DecoderName() +
                     ", " + ConverterName() + ")\n");
    case ScanOptions::Action::ListDevices:
        return ListDevices();
    case ScanOptions::Action::Scan:
        break;
    }
    if (options.live) {
        // Fields go in LiveSettings' declared order; the empty braces leave utcNowMs unset, so
        // rows and notices take the system clock.
        return RunLive(LiveSettings{options.minCount,
                                    options.minDuration,
                                    options.plusTrigger,
                                    options.minusTrigger,
                                    options.validDuration,
                                    options.liveEndPosition,
                                    !options.noHeader,
                                    {},
                                    options.notes ? NoteColumns(options.a4Hz) : NoteColumns(),
                                    options.device});
    }
    // A file list with no entries is a notice rather than an error, so nothing is scanned and the
    // exit code is left as it stands.
    if (options.files.empty()) {
        report::Say(report::Level::Notice,
                    (options.filesFrom == "-" ? "standard input" : options.filesFrom) +
                        std::string(": lists no files"));
        return report::ExitCode();
    }
    report::Start(true);
    ScanCollection(options);
    return report::ExitCode();
}
