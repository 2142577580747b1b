#include "platform/message_box.h"

#include <SDL2/SDL.h>
#include <cstdio>

namespace {

BoxFunction boxFunction = nullptr;

BoxAnswer showSdlBox(BoxButtons buttons, const std::string& caption, const std::string& text) {
  // Yes is first and answers Enter; No answers Escape.
  const SDL_MessageBoxButtonData yesNo[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
  };
  const SDL_MessageBoxButtonData ok[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 2, "OK"},
  };
  SDL_MessageBoxData box{};
  box.flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  box.window = nullptr;  // owned by no window
  box.title = caption.c_str();
  box.message = text.c_str();
  box.numbuttons = buttons == BoxButtons::YesNo ? 2 : 1;
  box.buttons = buttons == BoxButtons::YesNo ? yesNo : ok;
  int pressed = -1;
  if (SDL_ShowMessageBox(&box, &pressed) != 0) return BoxAnswer::NotShown;
  switch (pressed) {
    case 1: return BoxAnswer::Yes;
    case 0: return BoxAnswer::No;
    case 2: return BoxAnswer::Ok;
    default: return BoxAnswer::NotShown;  // closed without a button
  }
}

}  // namespace

void setBoxFunction(BoxFunction function) { boxFunction = function; }

BoxAnswer showBox(BoxButtons buttons, const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  return (boxFunction != nullptr ? boxFunction : showSdlBox)(buttons, caption, text);
}
