// The program's few fixed strings that are named by number rather than by a
// language key (a slider's tooltip, the folder picker's caption and prompt).
#pragma once

#include <QString>

// The string with this id, or an empty string for an id the program has no text for.
QString LoadResourceString(int id);
