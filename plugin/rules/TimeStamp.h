#pragma once

#include <cstddef>

// The width of the local time that starts each line the tools show,
// "12:34:56.789"; a space follows it.
const size_t kTimeStampWidth = 12;
