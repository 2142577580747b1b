// The lenient number reader of header counts.
#pragma once

#include <string_view>

// Reads a decimal number (blanks and tabs skipped anywhere, sign, point,
// exponent after D or E) or an &H / &O whole number from text; 0 when there
// is none. An &H / &O number too long for 64 bits raises failure 6 and reads
// as 0. The result is correctly rounded to the 80-bit extended format.
long double readNumber(std::string_view text);
