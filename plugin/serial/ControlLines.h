#pragma once

// Body of the SendMessageText export: "SET RTS n" or "SET DTR n" (the grammar
// of rules/CommandGrammar.h). Returns -1 when the port is not open, -2
// otherwise.
int RunControlLineCommand(const char* text);
