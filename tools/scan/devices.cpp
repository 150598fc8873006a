/*
 * Lists the sound input devices through the system's wave input calls, prints them as a table, and
 * turns a --device argument into a device number. Names are cut to the bytes the system keeps as
 * they are listed, so matching has to accept a long name in its cut form. Picking tries, in order,
 * a number, a whole or cut name, then a single name that starts with the argument. Every failure
 * ends with the full device list.
 */
#include "tools/scan/devices.h"

#include <algorithm>
#include <cstdio>

namespace {

// Bytes of a name the system keeps: the rest of its 32 is the terminating null.
constexpr size_t kKeptName = sizeof(WAVEINCAPSA{}.szPname) - 1;

// An empty text is not a number, so an empty --device goes on to the name searches.
bool AllDigits(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `listed` is what is left of the long name `wanted` once cut to what the system keeps:
// at the byte, or (on Linux, where names are UTF-8) before a character that would not fit whole.
bool IsKeptFormOf(const std::string& listed, const std::string& wanted)
{
    // A name short enough to be kept whole is listed whole, so only the exact match in
    // PickInputDevice can find it.
    if (wanted.size() <= kKeptName) {
        return false;
    }
    size_t whole = kKeptName;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) from the cut point. For example, if a
    // two-byte character starts at byte 30, then byte 31 is a continuation byte and `whole`
    // becomes 30. Reading byte kKeptName is in range because the size check above passed.
    while (whole > 0 && (static_cast<unsigned char>(wanted[whole]) & 0xC0u) == 0x80u) {
        --whole;
    }
    return listed == wanted.substr(0, kKeptName) || listed == wanted.substr(0, whole);
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    quoted += text;
    quoted += '\'';
    return quoted;
}

} // namespace

std::vector<InputDevice> ListInputDevices()
{
    std::vector<InputDevice> devices;
    const UINT count = waveInGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEINCAPSA caps{};
        if (waveInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) {
            continue;
        }
        // Cuts the name at byte kKeptName whatever the driver wrote, so every listed name is at
        // most that long.
        caps.szPname[kKeptName] = '\0';
        devices.push_back(InputDevice{id, caps.szPname, false});
    }
    // The mapper's preferred device is the default input; a system that cannot tell leaves
    // the list unmarked.
    DWORD preferred = 0;
    DWORD flags = 0;
    if (waveInMessage(reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(WAVE_MAPPER)),
                      DRVM_MAPPER_PREFERRED_GET, reinterpret_cast<DWORD_PTR>(&preferred),
                      reinterpret_cast<DWORD_PTR>(&flags)) == MMSYSERR_NOERROR) {
        for (InputDevice& device : devices) {
            device.isDefault = device.id == preferred;
        }
    }
    return devices;
}

std::string DeviceListText(const std::vector<InputDevice>& devices)
{
    // Starts at 1 and widens to the digits of the largest id, so the numbers line up on the right.
    // With ids 0 to 10 the width is 2 and id 1 prints as "*  1  " or "   1  ".
    int width = 1;
    for (const InputDevice& device : devices) {
        width = std::max(width, static_cast<int>(std::to_string(device.id).size()));
    }
    std::string text;
    for (const InputDevice& device : devices) {
        char number[32];
        std::snprintf(number, sizeof number, "%s %*u  ", device.isDefault ? "*" : " ", width,
                      device.id);
        text += number;
        text += device.name;
        text += '\n';
    }
    return text;
}

bool PickInputDevice(const std::vector<InputDevice>& devices, const std::string& wanted, UINT& id,
                     std::string& error)
{
    // Always returns false. DeviceListText ends each name with a newline, and the last one is cut
    // so the error ends on the last device name.
    const auto fail = [&](const std::string& why) {
        error = "--device: " + why;
        error += devices.empty()
                     ? "; there is no sound input device"
                     : "; the input devices are (* the default):\n" + DeviceListText(devices);
        if (!error.empty() && error.back() == '\n') {
            error.pop_back();
        }
        return false;
    };
    // Text made only of digits is treated only as a number, so "1" never matches a device whose
    // name starts with "1".
    if (AllDigits(wanted)) {
        for (const InputDevice& device : devices) {
            if (std::to_string(device.id) == wanted) {
                id = device.id;
                return true;
            }
        }
        return fail("there is no input device number " + wanted);
    }
    for (const InputDevice& device : devices) {
        if (device.name == wanted || IsKeptFormOf(device.name, wanted)) {
            id = device.id;
            return true;
        }
    }
    // An empty wanted is a prefix of every name, so it picks a device only when exactly one is
    // listed.
    std::vector<const InputDevice*> starting;
    for (const InputDevice& device : devices) {
        if (device.name.compare(0, wanted.size(), wanted) == 0) {
            starting.push_back(&device);
        }
    }
    if (starting.size() == 1) {
        id = starting.front()->id;
        return true;
    }
    return fail(starting.empty() ? "no input device is named " + Quoted(wanted)
                                 : Quoted(wanted) + " is the start of " +
                                       std::to_string(starting.size()) + " device names");
}
