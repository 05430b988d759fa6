// The plug-in's command grammar, for the faces: they read and write line
// commands by the plug-in's own rule, not a copy of it.
#pragma once

#include "rules/CommandGrammar.h"

namespace hostcore {

using ::CommandLine;
using ::LineCommandText;
using ::ReadLineCommand;

} // namespace hostcore
