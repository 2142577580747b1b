// The line editor the tool reads both file names with.
#pragma once

#include <string>

// Reads one typed line into value and ends the line; returns at once when a
// failure is pending, or as soon as a stop has begun (value then holds what
// was accepted so far and no line end is printed).
void readTypedLine(std::string& value);
