#pragma once

// The port a freshly loaded plug-in opens until a settings load names
// another: the first serial port in the device namespace.
const char kDefaultPortName[] = "\\\\.\\COM1";
