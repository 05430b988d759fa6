#pragma once

// True when the text at *cursor begins with prefix, compared without regard to
// case; the cursor then points past it.
bool ConsumePrefix(const char** cursor, const char* prefix);

// Body of the SendMessageText export: "SET RTS n" or "SET DTR n". Returns -1
// when the port is not open, -2 otherwise.
int RunControlLineCommand(const char* text);
