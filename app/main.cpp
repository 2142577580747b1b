#include <csignal>

#include "converter/converter.h"
#include "platform/byte_files.h"
#include "platform/keys.h"
#include "platform/picture.h"
#include "platform/run_control.h"
#include "platform/text_grid.h"
#include "platform/window.h"
#include "platform/x11_input.h"

int main(int argc, char** argv) {
  enterExecutableFolder();
  // A file-size limit must be a failed write the user is told of, not a
  // process killed with the output half written.
  std::signal(SIGXFSZ, SIG_IGN);
  installOutOfMemoryHandler();
  initKeyboard(readKeyboardAtStart(argc, argv));
  initScreen();
  prepareWindowSystem();
  startToolThread(runDriver);
  startHousekeepingThread({buildPicture, watchLockKeys});
  openWindow(argc, argv);
}
