#pragma once

#include <cstddef>

// A settings file holds about 40 bytes; one larger than this is no settings
// file and is not read at all, so that no load needs memory in proportion to
// whatever lies at the path. Every file a save writes fits within it: a load
// refuses a name whose save would not.
const size_t kSettingsFileLimit = 64 * 1024;
