#pragma once

// The sound input devices, as the system's wave input calls list them, and the one --device
// names.

#include <string>
#include <vector>

#include "platform/multimedia.h"

struct InputDevice {
    // The number waveInOpen takes.
    UINT id;
    // As the system gives it, cut to the 31 bytes it keeps.
    std::string name;
    bool isDefault;
};

// Every input device, in the system's order, the default marked when the system tells it.
std::vector<InputDevice> ListInputDevices();

// The list as --list-devices prints it: "* 1  name" for the default, "  0  name" for the others.
std::string DeviceListText(const std::vector<InputDevice>& devices);

// The device `wanted` names: a number in the list; else the whole name (or, for a name the
// system cut, its first 31 bytes); else the one name that starts with it. False, with one line
// and the list in `error`, when it names none or more than one.
bool PickInputDevice(const std::vector<InputDevice>& devices, const std::string& wanted, UINT& id,
                     std::string& error);
