#include "platform/message_box.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<BoxFunction> boxFunction{nullptr};
std::atomic<BoxStringFunction> boxStringFunction{nullptr};

// SDL draws its boxes on an X connection of their own, so no SDL_Init is
// needed and the window thread's connection is never touched. SDL offers no
// way to keep the box above other windows; window managers raise a newly
// mapped dialog, which is as close as it gets.
BoxAnswer showSdlBox(BoxButtons buttons, const char* caption, const char* text) {
  // Yes comes first and answers Return; No answers Escape.
  static const SDL_MessageBoxButtonData yesNo[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
  };
  static const SDL_MessageBoxButtonData ok[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 2, "OK"},
  };
  SDL_MessageBoxData box{};
  box.flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  box.window = nullptr;  // owned by no window
  box.title = caption;
  box.message = text;
  box.numbuttons = buttons == BoxButtons::YesNo ? 2 : 1;
  box.buttons = buttons == BoxButtons::YesNo ? yesNo : ok;
  for (;;) {
    int pressed = -1;
    if (SDL_ShowMessageBox(&box, &pressed) != 0) return BoxAnswer::NotShown;
    switch (pressed) {
      case 1: return BoxAnswer::Yes;
      case 0: return BoxAnswer::No;
      case 2: return BoxAnswer::Ok;
      default:
        // Closed from its title bar: no answer. A report asks again rather
        // than take that for Yes; an OK box has had its say.
        if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
        break;
    }
  }
}

}  // namespace

void setBoxFunction(BoxFunction function) {
  boxStringFunction.store(nullptr);
  boxFunction.store(function);
}

void setBoxFunction(std::nullptr_t) { setBoxFunction(BoxFunction{nullptr}); }

void setBoxFunction(BoxStringFunction function) {
  boxFunction.store(nullptr);
  boxStringFunction.store(function);
}

BoxAnswer showBox(BoxButtons buttons, const char* caption, const char* text) {
  // stderr is unbuffered: this formats on the stack and writes at once.
  std::fprintf(stderr, "[%s] %s\n", caption, text);
  if (const BoxStringFunction function = boxStringFunction.load()) {
    return function(buttons, caption, text);
  }
  const BoxFunction function = boxFunction.load();
  return (function != nullptr ? function : showSdlBox)(buttons, caption, text);
}

BoxAnswer showBox(BoxButtons buttons, const std::string& caption, const std::string& text) {
  return showBox(buttons, caption.c_str(), text.c_str());
}
