// What a run does before it opens anything, and the checks and advice at its
// start that come before the activity log.
#pragma once

#include <string>

#include "console/console.h"
#include "formats/settings.h"

// The settings file, in the working folder.
inline constexpr const char* kConfigPath = "config.json";

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// no file ferry opens later takes their place and receives console output.
// Ends the process with status 1 when that is impossible.
void openStandardDescriptors();

// A direct answer to the user, on standard output; under -q an error goes
// to standard error, with the ERROR entries. A path in an error is one line
// of valid UTF-8 there too.
void say(Console& console, const std::string& text, Priority priority = Priority::Error);

// The banner on standard output, with the version.
void printBanner(Console& console);

// Advice on the settings file: readable by others, unknown keys, no sent
// or inbox folder.
void adviseOnSettings(Console& console, const SettingsAdvice& advice, const Settings& settings);
