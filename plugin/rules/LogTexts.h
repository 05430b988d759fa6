// The texts the plug-in gives its host's log callback, which the host core
// and the tools recognise. They are the plug-in's own, byte for byte: a host
// may match them.
#pragma once

// The whole text of a line.
const char kLogLoaded[] = "Pellumo dll loaded\n"; // the host registered its callbacks
const char kLogConnect[] = "Connect\n";           // Connect was called
const char kLogWorkerCreated[] = "Worker thread created.\n";
// Without a line end: the text as the plug-in has always logged it.
const char kLogWorkerFailed[] = "Failed to create worker thread.";
const char kLogDisconnect[] = "Disconnect\n";

// The lines that start with the module's name and kLogNameEnd, then one of
// these, or the change line: PORT, kLogState, the bit set in decimal, "\n".
const char kLogNameEnd[] = ": ";
const char kLogNotOpened[] = "COM is not opened\n";           // a command while the port is shut
const char kLogChangeFailed[] = "EscapeCommFunction error\n"; // a line change failed: it closes
const char kLogState[] = " state = ";
