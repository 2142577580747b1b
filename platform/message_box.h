// Message boxes: the failure report, the critical failure and the start-up
// alert. Each is SDL's standard box, owned by no window. SDL cannot keep it
// above other windows; a window manager usually raises a new one.
#pragma once

#include <cstddef>
#include <string>

enum class BoxButtons { YesNo, Ok };
enum class BoxAnswer { Yes, No, Ok, NotShown };

// Shows a box and waits for the answer. The caption and text also go to the
// standard error stream, so a report is not lost when no box can be shown.
// The char* form takes nothing from the heap on its own account: the
// out-of-memory box goes through it.
BoxAnswer showBox(BoxButtons buttons, const char* caption, const char* text);
BoxAnswer showBox(BoxButtons buttons, const std::string& caption, const std::string& text);

// Tests stand in for the real box; nullptr restores it.
using BoxFunction = BoxAnswer (*)(BoxButtons, const char* caption, const char* text);
void setBoxFunction(BoxFunction function);
void setBoxFunction(std::nullptr_t);
// The same with strings; they are built for each box, so a stand-in of this
// form cannot serve the out-of-memory path.
using BoxStringFunction = BoxAnswer (*)(BoxButtons, const std::string& caption,
                                        const std::string& text);
void setBoxFunction(BoxStringFunction function);
