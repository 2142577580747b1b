// Message boxes: the failure report, the critical failure and the start-up
// alert. Each is a standard box above other windows and owned by none.
#pragma once

#include <string>

enum class BoxButtons { YesNo, Ok };
enum class BoxAnswer { Yes, No, Ok, NotShown };

// Shows a box and waits for the answer. The caption and text also go to the
// standard error stream, so a report is not lost when no box can be shown.
BoxAnswer showBox(BoxButtons buttons, const std::string& caption, const std::string& text);

// Tests stand in for the real box; nullptr restores it.
using BoxFunction = BoxAnswer (*)(BoxButtons, const std::string&, const std::string&);
void setBoxFunction(BoxFunction function);
