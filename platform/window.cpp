#include "platform/window.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/keys.h"
#include "platform/message_box.h"
#include "platform/picture.h"
#include "platform/run_control.h"
#include "platform/x11_input.h"

// Xlib names its key numbers KeyCode, as keys.h names the tool's keys.
#define KeyCode XKeyCode
#include <GL/glew.h>
#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef KeyCode

namespace {

// Presentations in the order Alt+Enter steps through them.
enum Presentation : int {
  kInWindow,
  kFullStretched,
  kFullStretchedSmooth,
  kFullKept,
  kFullKeptSmooth,
  kPresentationCount
};

bool isFullScreen(int presentation) { return presentation != kInWindow; }
bool isSmooth(int presentation) {
  return presentation == kFullStretchedSmooth || presentation == kFullKeptSmooth;
}

// The picture sits one texel in from the texture's corner with its edge
// rows and columns repeated around it, so smoothing never blends in texels
// from outside the picture (OpenGL 1.1 has no clamp to edge). The texture
// is a power of two on each side, as 1.1 requires.
constexpr int kTextureWidth = 1024;
constexpr int kTextureHeight = 512;
constexpr int kStagingWidth = kPictureWidth + 2;
constexpr int kStagingHeight = kPictureHeight + 2;

// Everything below belongs to the window thread, except requestedPresentation.
struct WindowState {
  int glutWindow = 0;
  Display* display = nullptr;
  Window xWindow = 0;
  Atom wmProtocols = 0;
  Atom wmDeleteWindow = 0;
  bool gone = false;  // freeglut destroyed the window after all

  int width = kPictureWidth;
  int height = kPictureHeight;
  bool sizeChanged = false;
  bool sizeAsked = false;  // asked once for 640x400 since the size last changed
  bool redrawAsked = false;
  KeyCode pauseKeyDownAs = 0;  // Pause or Ctrl+Break, for the key's release

  int presentation = kInWindow;

  PictureContent shown;  // what the picture on show shows, once there is one
  GLuint texture = 0;
  bool textureHasPicture = false;
  PictureContent uploaded;  // what the texture holds
  std::vector<uint8_t> staging;
  bool backHoldsWhole = false;  // see showChangeAlone
};
WindowState state;
std::atomic<int> requestedPresentation{kInWindow};

// ---------------------------------------------------------------------------
// Drawing

// glXCopySubBufferMESA, where the GLX has it: a change is drawn into the back
// buffer and copied to the window alone (a blinking cursor is one cell)
// instead of a whole frame drawn and swapped; see showChangeAlone.
using CopySubBuffer = void (*)(Display*, GLXDrawable, int x, int y, int width, int height);
CopySubBuffer copySubBuffer = nullptr;

// Window pixels; y down from the top.
struct WindowArea {
  int left, top, width, height;
};

// Where the picture lies in the window in the current presentation.
WindowArea picturePlace() {
  switch (state.presentation) {
    case kFullStretched:
    case kFullStretchedSmooth:
      return {0, 0, state.width, state.height};
    case kFullKept:
    case kFullKeptSmooth: {
      int width = state.width, height = state.height;
      if (state.width * 5 <= state.height * 8) {
        height = state.width * 5 / 8;
      } else {
        width = state.height * 8 / 5;
      }
      return {(state.width - width) / 2, (state.height - height) / 2, width, height};
    }
    default:
      return {0, 0, kPictureWidth, kPictureHeight};  // unscaled at the top left; the rest stays black
  }
}

// The window pixels that picture pixels of the area can colour. One picture
// pixel more on each side: smoothing blends in the neighbours, and scaling
// rounds.
WindowArea windowAreaOf(const PixelArea& area) {
  const WindowArea place = picturePlace();
  const int left = std::clamp(area.left - 1, 0, kPictureWidth);
  const int top = std::clamp(area.top - 1, 0, kPictureHeight);
  const int right = std::clamp(area.left + area.width + 1, 0, kPictureWidth);
  const int bottom = std::clamp(area.top + area.height + 1, 0, kPictureHeight);
  const int x0 = place.left + left * place.width / kPictureWidth;
  const int y0 = place.top + top * place.height / kPictureHeight;
  const int x1 = place.left + (right * place.width + kPictureWidth - 1) / kPictureWidth;
  const int y1 = place.top + (bottom * place.height + kPictureHeight - 1) / kPictureHeight;
  // An unscaled picture can stick out of a window not yet back to 640x400.
  return {x0, y0, std::min<int>(x1, state.width) - x0, std::min<int>(y1, state.height) - y0};
}

// GL draws from the texture, which follows the picture on show only when GL
// is about to draw: only the cells that differ from what it holds go to it.
void updateTexture() {
  const Picture* picture = shownPicture();
  if (picture == nullptr) return;
  const PixelArea area = state.textureHasPicture ? changedArea(state.uploaded, picture->shows)
                                                 : PixelArea{0, 0, kPictureWidth, kPictureHeight};
  state.uploaded = picture->shows;
  state.textureHasPicture = true;
  if (area.empty()) return;
  // Staging texels are picture pixels shifted by one, with the edges repeated.
  const int x0 = area.left == 0 ? 0 : area.left + 1;
  const int y0 = area.top == 0 ? 0 : area.top + 1;
  const int right = area.left + area.width, bottom = area.top + area.height;
  const int x1 = right == kPictureWidth ? kStagingWidth : right + 1;
  const int y1 = bottom == kPictureHeight ? kStagingHeight : bottom + 1;
  uint8_t palette[16][3];
  for (int index = 0; index < 16; ++index) {
    const Rgb colour = colourOf(static_cast<uint8_t>(index));
    palette[index][0] = colour.red;
    palette[index][1] = colour.green;
    palette[index][2] = colour.blue;
  }
  uint8_t* out = state.staging.data();
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = picture->pixels[std::clamp(y - 1, 0, kPictureHeight - 1)];
    for (int x = x0; x < x1; ++x) {
      const uint8_t* colour = palette[row[std::clamp(x - 1, 0, kPictureWidth - 1)] & 0x0F];
      *out++ = colour[0];
      *out++ = colour[1];
      *out++ = colour[2];
    }
  }
  glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x1 - x0, y1 - y0, GL_RGB, GL_UNSIGNED_BYTE,
                  state.staging.data());
}

// The picture as one textured quad, in the state drawWhole set.
void drawQuad() {
  const WindowArea place = picturePlace();
  const float u0 = 1.0f / kTextureWidth;
  const float v0 = 1.0f / kTextureHeight;
  const float u1 = static_cast<float>(kPictureWidth + 1) / kTextureWidth;
  const float v1 = static_cast<float>(kPictureHeight + 1) / kTextureHeight;
  const int right = place.left + place.width;
  const int bottom = place.top + place.height;
  glBegin(GL_QUADS);
  glTexCoord2f(u0, v0);
  glVertex2i(place.left, place.top);
  glTexCoord2f(u1, v0);
  glVertex2i(right, place.top);
  glTexCoord2f(u1, v1);
  glVertex2i(right, bottom);
  glTexCoord2f(u0, v1);
  glVertex2i(place.left, bottom);
  glEnd();
}

// Sets the state for the window's size and presentation, which drawPart
// then relies on, and draws everything.
void drawWhole() {
  glViewport(0, 0, state.width, state.height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, state.width, state.height, 0, -1, 1);  // window pixels, y down
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const GLint filter = isSmooth(state.presentation) ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  updateTexture();
  if (state.textureHasPicture) drawQuad();
}

// The area lies inside the picture, so the quad covers it: nothing to clear.
void drawPart(const WindowArea& area) {
  if (area.width <= 0 || area.height <= 0) return;
  updateTexture();
  glEnable(GL_SCISSOR_TEST);
  glScissor(area.left, state.height - area.top - area.height, area.width, area.height);
  drawQuad();
  glDisable(GL_SCISSOR_TEST);
}

void showWhole() {
  drawWhole();
  glutSwapBuffers();
  state.backHoldsWhole = false;  // a swap leaves the back buffer undefined
}

struct WindowSize {
  int width, height;
  bool operator==(const WindowSize&) const = default;
};

WindowSize windowSize() {
  Window root;
  int x, y;
  unsigned width = 0, height = 0, border, depth;
  XGetGeometry(state.display, state.xWindow, &root, &x, &y, &width, &height, &border, &depth);
  return {static_cast<int>(width), static_cast<int>(height)};
}

// The unscaled picture in the window is put there by X directly, a changed
// cell at a time, without GL. Only for a true-colour window.
struct WindowImage {
  bool usable = false;
  Visual* visual = nullptr;
  int depth = 0;
  GC gc = nullptr;
  unsigned long pixelOf[16] = {};  // the window's pixel value of each colour index
  std::vector<char> data;
};
WindowImage windowImage;

unsigned long channelPixel(uint8_t level, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while ((mask >> shift & 1) == 0) ++shift;
  const unsigned long top = mask >> shift;
  return (level * top + 127) / 255 << shift;
}

void setupWindowImage() {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(state.display, state.xWindow, &attributes) == 0) return;
  Visual* visual = attributes.visual;
  if (visual->c_class != TrueColor) return;
  windowImage.visual = visual;
  windowImage.depth = attributes.depth;
  for (int index = 0; index < 16; ++index) {
    const Rgb colour = colourOf(static_cast<uint8_t>(index));
    windowImage.pixelOf[index] = channelPixel(colour.red, visual->red_mask) |
                                 channelPixel(colour.green, visual->green_mask) |
                                 channelPixel(colour.blue, visual->blue_mask);
  }
  windowImage.gc = XCreateGC(state.display, state.xWindow, 0, nullptr);
  windowImage.usable = windowImage.gc != nullptr;
}

// Puts an area of the picture on show into the unscaled window.
bool putArea(const PixelArea& area) {
  const Picture* picture = shownPicture();
  if (picture == nullptr) return false;
  XImage* image = XCreateImage(state.display, windowImage.visual,
                               static_cast<unsigned>(windowImage.depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                               32, 0);
  if (image == nullptr) return false;
  windowImage.data.resize(static_cast<size_t>(image->bytes_per_line) * area.height);
  image->data = windowImage.data.data();
  const int hostOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  const bool plain = image->bits_per_pixel == 32 && image->byte_order == hostOrder;
  for (int y = 0; y < area.height; ++y) {
    const uint8_t* row = &picture->pixels[area.top + y][area.left];
    char* line = image->data + static_cast<size_t>(y) * image->bytes_per_line;
    for (int x = 0; x < area.width; ++x) {
      const unsigned long pixel = windowImage.pixelOf[row[x] & 0x0F];
      if (plain) {
        reinterpret_cast<uint32_t*>(line)[x] = static_cast<uint32_t>(pixel);
      } else {
        XPutPixel(image, x, y, pixel);
      }
    }
  }
  XPutImage(state.display, state.xWindow, windowImage.gc, image, 0, 0, area.left, area.top,
            static_cast<unsigned>(area.width), static_cast<unsigned>(area.height));
  image->data = nullptr;  // the buffer is ours
  XDestroyImage(image);
  XFlush(state.display);  // on show now, not at the next pass of the event loop
  return true;
}

// With copySubBuffer a change is drawn into the back buffer and copied to the
// window alone. That needs the whole picture in the back buffer, drawn at the
// size GL took for it, or the copy would reach outside the buffer (an X error
// that ends the process). GL reads the window's size as it draws and does not
// tell it, so after a swap the back buffer is drawn whole once more with the
// size read before and after; false when a resize is under way.
// Mesa's copy waits for an earlier swap to be done (a swap may wait for the
// screen's refresh), so after that first copy X can put changes into the
// unscaled window without a late swap painting over them.
bool showChangeAlone(const PixelArea& changed) {
  const WindowArea area = windowAreaOf(changed);
  if (!state.backHoldsWhole) {
    const WindowSize expected{state.width, state.height};
    if (windowSize() != expected) return false;
    drawWhole();
    if (windowSize() != expected) return false;
    state.backHoldsWhole = true;
  } else if (state.presentation == kInWindow && windowImage.usable && putArea(changed)) {
    return true;
  } else {
    drawPart(area);
  }
  if (area.width > 0 && area.height > 0) {
    copySubBuffer(state.display, state.xWindow, area.left, state.height - area.top - area.height,
                  area.width, area.height);
  }
  return true;
}

bool hasGlxExtension(const char* name) {
  const char* list = glXQueryExtensionsString(state.display, DefaultScreen(state.display));
  if (list == nullptr) return false;
  const std::string_view names(list);
  const std::string_view wanted(name);
  for (size_t at = names.find(wanted); at != names.npos; at = names.find(wanted, at + 1)) {
    const size_t end = at + wanted.size();
    const bool word = (at == 0 || names[at - 1] == ' ') && (end == names.size() || names[end] == ' ');
    if (word) return true;
  }
  return false;
}

void setupDrawing() {
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
  glGenTextures(1, &state.texture);
  glBindTexture(GL_TEXTURE_2D, state.texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kTextureWidth, kTextureHeight, 0, GL_RGB, GL_UNSIGNED_BYTE,
               nullptr);
  glEnable(GL_TEXTURE_2D);  // the one texture, bound for good
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // staging rows are packed
  state.staging.assign(static_cast<size_t>(kStagingWidth) * kStagingHeight * 3, 0);
  if (state.display != nullptr && state.xWindow != 0 &&
      hasGlxExtension("GLX_MESA_copy_sub_buffer")) {
    copySubBuffer = reinterpret_cast<CopySubBuffer>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    setupWindowImage();
  }
}

// ---------------------------------------------------------------------------
// The X window under freeglut

// min = max keeps the window manager from offering a sizing border; full
// screen needs the limits lifted or the manager may refuse it.
void fixWindowSize(bool fixed) {
  if (state.display == nullptr || state.xWindow == 0) return;
  XSizeHints* hints = XAllocSizeHints();
  if (hints == nullptr) return;
  long supplied = 0;
  XGetWMNormalHints(state.display, state.xWindow, hints, &supplied);  // keep freeglut's position hints
  if (fixed) {
    hints->flags |= PMinSize | PMaxSize;
    hints->min_width = hints->max_width = kPictureWidth;
    hints->min_height = hints->max_height = kPictureHeight;
  } else {
    hints->flags &= ~(PMinSize | PMaxSize);
  }
  XSetWMNormalHints(state.display, state.xWindow, hints);
  XFree(hints);
  XFlush(state.display);
}

// freeglut destroys its window when the window manager asks it to close,
// and the window must stay until the process ends. So the request is taken
// out of the event stream as Xlib reads it, before freeglut ever sees it.
// Called with the display locked: no Xlib calls in here.
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
WireToEvent plainClientMessage = nullptr;

Bool keepWindowOnClose(Display* display, XEvent* event, xEvent* wire) {
  const Bool keep = plainClientMessage(display, event, wire);
  if (keep && event->type == ClientMessage && event->xclient.window == state.xWindow &&
      event->xclient.message_type == state.wmProtocols && event->xclient.format == 32 &&
      static_cast<Atom>(event->xclient.data.l[0]) == state.wmDeleteWindow) {
    requestClose();
    return False;
  }
  return keep;
}

void interceptCloseRequests() {
  state.wmProtocols = XInternAtom(state.display, "WM_PROTOCOLS", False);
  state.wmDeleteWindow = XInternAtom(state.display, "WM_DELETE_WINDOW", False);
  plainClientMessage = XESetWireToEvent(state.display, ClientMessage, keepWindowOnClose);
}

// Key events are looked at as Xlib reads them, before freeglut does:
// - Pause and Ctrl+Break reach no freeglut callback, and acted on as they
//   are read they would overtake keys of the same read that freeglut has yet
//   to dispatch. So they go on dressed as a key freeglut does report (the
//   stand-in: F1, no modifiers) carrying the tool's key in the event's x,
//   beyond the 16 bits of a real one. freeglut dispatches in the order Xlib
//   read, so they act in their own place among the keys however X batched
//   them, and on the window thread, which dispatches while the tool thread
//   converts or shows a failure box;
// - X folds Ctrl with digits and punctuation into control characters, where
//   the key table wants the plain character with Ctrl held (Ctrl+3 is no
//   Escape, Ctrl+Space is a blank), and it reports Ctrl+Enter as a carriage
//   return where the tool expects a line feed;
// - Shift+Tab reaches freeglut as no key at all.
// Keycodes are looked up beforehand: no Xlib calls are allowed in the hook.
struct KeyCodes {
  XKeyCode pause = 0, breakKey = 0, enter = 0, keypadEnter = 0, tab = 0, j = 0, standIn = 0;
  bool letter[256] = {};
};
KeyCodes keyCodes;
WireToEvent plainKeyPress = nullptr;
WireToEvent plainKeyRelease = nullptr;

void lookUpKeyCodes() {
  Display* display = state.display;
  keyCodes.pause = XKeysymToKeycode(display, XK_Pause);
  keyCodes.breakKey = XKeysymToKeycode(display, XK_Break);
  keyCodes.enter = XKeysymToKeycode(display, XK_Return);
  keyCodes.keypadEnter = XKeysymToKeycode(display, XK_KP_Enter);
  keyCodes.tab = XKeysymToKeycode(display, XK_Tab);
  keyCodes.j = XKeysymToKeycode(display, XK_j);
  keyCodes.standIn = XKeysymToKeycode(display, XK_F1);
  for (KeySym letter = XK_a; letter <= XK_z; ++letter) {
    keyCodes.letter[XKeysymToKeycode(display, letter)] = true;
  }
  keyCodes.letter[0] = false;
}

bool isKey(unsigned keycode, XKeyCode wanted) { return wanted != 0 && keycode == wanted; }

constexpr int kStandInMark = 1 << 16;

// The tool's key a stand-in carries; 0 for a key of its own.
KeyCode standInFor(int x) { return x >= kStandInMark ? static_cast<KeyCode>(x - kStandInMark) : 0; }

Bool translateKey(Display* display, XEvent* event, xEvent* wire) {
  const bool press = (wire->u.u.type & 0x7f) == KeyPress;
  const Bool keep = (press ? plainKeyPress : plainKeyRelease)(display, event, wire);
  if (!keep || event->xkey.window != state.xWindow) return keep;
  XKeyEvent& key = event->xkey;
  const bool ctrl = (key.state & ControlMask) != 0;
  if (isKey(key.keycode, keyCodes.pause) || isKey(key.keycode, keyCodes.breakKey)) {
    // Break usually shares the Pause key, as its Ctrl level.
    const bool breakKey = isKey(key.keycode, keyCodes.breakKey) && keyCodes.breakKey != keyCodes.pause;
    // A release goes to what the press became: Ctrl may be up by now.
    KeyCode code = state.pauseKeyDownAs;
    if (press) code = ctrl || breakKey ? kKeyCtrlBreak : kKeyPause;
    state.pauseKeyDownAs = press ? code : 0;
    if (code == 0) return keep;
    if (keyCodes.standIn == 0) {  // a keymap without F1: acted on as read
      if (press) {
        keyDown(code);
      } else {
        keyUp(code);
      }
      return keep;
    }
    key.keycode = keyCodes.standIn;
    key.state = 0;
    key.x = kStandInMark + code;
    return keep;
  }
  if (ctrl) {
    if (isKey(key.keycode, keyCodes.enter) || isKey(key.keycode, keyCodes.keypadEnter)) {
      if (keyCodes.j != 0) key.keycode = keyCodes.j;  // Ctrl+J: a line feed
    } else if (key.keycode < 256 && !keyCodes.letter[key.keycode]) {
      key.state &= ~ControlMask;
    }
  }
  if ((key.state & ShiftMask) != 0 && isKey(key.keycode, keyCodes.tab)) key.state &= ~ShiftMask;
  return keep;
}

void interceptKeys() {
  lookUpKeyCodes();
  plainKeyPress = XESetWireToEvent(state.display, KeyPress, translateKey);
  plainKeyRelease = XESetWireToEvent(state.display, KeyRelease, translateKey);
}

// A presentation change asked for by Alt+Enter takes effect here, at a redraw.
void applyPresentation() {
  const int wanted = requestedPresentation.load();
  if (wanted == state.presentation) return;
  const bool wasFull = isFullScreen(state.presentation);
  state.presentation = wanted;
  if (!wasFull && isFullScreen(wanted)) {
    fixWindowSize(false);
    glutFullScreen();
  } else if (wasFull && !isFullScreen(wanted)) {
    glutLeaveFullScreen();
    fixWindowSize(true);
    glutReshapeWindow(kPictureWidth, kPictureHeight);
    state.sizeAsked = true;
  }
}

// ---------------------------------------------------------------------------
// Callbacks

bool redraw();

void onDisplay() {
  state.redrawAsked = true;
  redraw();
}

// While pictures come, the timer keeps its 4 ms pause and 12 ms wait; an
// idle window wakes once a redraw period instead of twice, since on an idle
// prompt the wake-ups are most of what the process costs.
void onTimer(int) {
  if (redraw()) {
    sleepMilliseconds(4);
    glutTimerFunc(12, onTimer, 0);
  } else {
    glutTimerFunc(16, onTimer, 0);
  }
}

void onReshape(int width, int height) {
  if (width == state.width && height == state.height) return;
  state.width = width;
  state.height = height;
  state.sizeChanged = true;
  state.sizeAsked = false;
}

void onClose() {
  // Only reached when the request got past keepWindowOnClose; freeglut
  // destroys the window after this returns.
  state.gone = true;
  requestClose();
}

bool specialKey(int key, KeyCode& code) {
  if (key >= GLUT_KEY_F1 && key <= GLUT_KEY_F12) {
    code = static_cast<KeyCode>(kKeyF1 + (key - GLUT_KEY_F1));
    return true;
  }
  switch (key) {
    case GLUT_KEY_HOME: code = kKeyHome; return true;
    case GLUT_KEY_END: code = kKeyEnd; return true;
    case GLUT_KEY_PAGE_UP: code = kKeyPageUp; return true;
    case GLUT_KEY_PAGE_DOWN: code = kKeyPageDown; return true;
    case GLUT_KEY_UP: code = kKeyUp; return true;
    case GLUT_KEY_DOWN: code = kKeyDown; return true;
    case GLUT_KEY_LEFT: code = kKeyLeft; return true;
    case GLUT_KEY_RIGHT: code = kKeyRight; return true;
    case GLUT_KEY_INSERT: code = kKeyInsert; return true;
    case GLUT_KEY_DELETE: code = kKeyDelete; return true;
    case GLUT_KEY_SHIFT_L: code = kKeyShiftLeft; return true;
    case GLUT_KEY_SHIFT_R: code = kKeyShiftRight; return true;
    case GLUT_KEY_CTRL_L: code = kKeyCtrlLeft; return true;
    case GLUT_KEY_CTRL_R: code = kKeyCtrlRight; return true;
    case GLUT_KEY_ALT_L: code = kKeyAltLeft; return true;
    case GLUT_KEY_ALT_R: code = kKeyAltRight; return true;
    default: return false;  // the lock keys come from the X11 watch
  }
}

void onCharacterDown(unsigned char character, int, int) { reportCharacter(character, true); }
void onCharacterUp(unsigned char character, int, int) { reportCharacter(character, false); }

void onSpecialDown(int key, int x, int) {
  KeyCode code = standInFor(x);
  if (code != 0 || specialKey(key, code)) keyDown(code);
}
void onSpecialUp(int key, int x, int) {
  KeyCode code = standInFor(x);
  if (code != 0 || specialKey(key, code)) keyUp(code);
}

// freeglut's fatal errors (no display, no window): its complaint goes to the
// standard error stream, and the process ends without running destructors
// under the feet of the tool and housekeeping threads.
void onGlutError(const char* format, va_list arguments) {
  std::fputs("plyswap: ", stderr);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  std::_Exit(1);
}

// The redraw; false when there was nothing to draw.
bool redraw() {
  if (state.gone) return false;
  // While a pause stands the window keeps the picture it showed when the
  // pause began: nothing new is taken, and only a redraw the window system
  // asks for puts that same picture back.
  if ((pauseRequested.load() & 1) != 0) {
    if (!state.redrawAsked) return false;
    state.redrawAsked = false;
    showWhole();
    return true;
  }

  const bool hadPicture = shownPicture() != nullptr;
  const Picture* fresh = takeNewestPicture();
  PixelArea changed;
  if (fresh != nullptr) {
    changed = hadPicture ? changedArea(state.shown, fresh->shows)
                         : PixelArea{0, 0, kPictureWidth, kPictureHeight};
    state.shown = fresh->shows;
  }
  const bool presentationPending = requestedPresentation.load() != state.presentation;
  const bool whole = state.sizeChanged || presentationPending || state.redrawAsked;
  if (changed.empty() && !whole) return false;
  state.redrawAsked = false;
  state.sizeChanged = false;

  applyPresentation();
  // A maximised or otherwise resized window is asked back to 640x400; until
  // that happens the picture is drawn unscaled with the rest black.
  if (state.presentation == kInWindow && !state.sizeAsked &&
      (state.width != kPictureWidth || state.height != kPictureHeight)) {
    glutReshapeWindow(kPictureWidth, kPictureHeight);
    state.sizeAsked = true;
  }
  if (whole || copySubBuffer == nullptr || !showChangeAlone(changed)) showWhole();
  return true;
}

}  // namespace

void presentPicture() { redraw(); }

void cyclePresentation() {
  const int next = (requestedPresentation.load() + 1) % kPresentationCount;
  requestedPresentation.store(next);
}

void prepareWindowSystem() {
  // Mesa's software rasteriser would wake a thread per core for every
  // 640x400 picture; one thread draws it as fast and costs less when idle.
  setenv("LP_NUM_THREADS", "0", 0);
}

void openWindow(int argc, char** argv) {
  glutInitErrorFunc(onGlutError);
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH);
  // After glutInit, so a -geometry size gives way; its position stays.
  glutInitWindowSize(kPictureWidth, kPictureHeight);
  // Unplaced, freeglut puts the window at -1,-1, which without a window
  // manager leaves its first pixel row and column off the screen.
  if (glutGet(GLUT_INIT_WINDOW_X) < 0 && glutGet(GLUT_INIT_WINDOW_Y) < 0) glutInitWindowPosition(0, 0);
  if (glutGet(GLUT_DISPLAY_MODE_POSSIBLE) == 0) std::_Exit(1);
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);

  state.glutWindow = glutCreateWindow("Untitled");
  state.display = glXGetCurrentDisplay();
  state.xWindow = glXGetCurrentDrawable();
  fixWindowSize(true);
  if (state.display != nullptr) {
    interceptCloseRequests();
    interceptKeys();
  }

  const GLenum glewStatus = glewInit();
  if (glewStatus != GLEW_OK) {
    showBox(BoxButtons::Ok, "Alert", reinterpret_cast<const char*>(glewGetErrorString(glewStatus)));
  }
  setupDrawing();

  glutDisplayFunc(onDisplay);
  glutReshapeFunc(onReshape);
  glutCloseFunc(onClose);
  glutIgnoreKeyRepeat(0);  // auto-repeats count as presses
  glutKeyboardFunc(onCharacterDown);
  glutKeyboardUpFunc(onCharacterUp);
  glutSpecialFunc(onSpecialDown);
  glutSpecialUpFunc(onSpecialUp);
  altEnterHandler = cyclePresentation;
  watchWindowKeys(state.xWindow);
  glutTimerFunc(8, onTimer, 0);

  glutMainLoop();
  // Only when freeglut destroyed the window: the housekeeping thread ends
  // the process once the tool thread has stopped.
  for (;;) sleepMilliseconds(250);
}
