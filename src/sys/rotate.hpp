// Rotation actuation: the four presets and their application to screen and pointers.
#pragma once

#include <string>
#include <string_view>

namespace sys {

void RotateNormal(const std::string& display);
void RotateInvert(const std::string& display);
void RotateLeft(const std::string& display);
void RotateRight(const std::string& display);

/// Turns output `screen` with xrandr, then sets `matrix` on every slave pointer through
/// `sh -c "xinput set-prop ..."`; any failure ends the process, but for a device command
/// whose pointer the server no longer lists (unplugged since the listing), or whose id names
/// another device by then (plugged in under it), which gets the command again.
void Rotate(const std::string& screen, const std::string& rotate, const std::string& matrix);

/// Whether xrandr's error output holds its warning line for an unknown output `screen`
/// (for a name that xrandr reads as an id, also the line that names no output).
bool warnsUnknownOutput(std::string_view errors, const std::string& screen);

/// The command text handed to `sh -c` for one device.
std::string deviceCommand(unsigned long long id, const std::string& matrix);

}  // namespace sys
