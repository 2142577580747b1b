// A stand-in for the message box: answers from a script and remembers every
// box it was asked to show. One may be installed at a time; it installs
// itself for its lifetime and restores the real box when it goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_box.h"

struct ShownBox {
  BoxButtons buttons;
  std::string caption;
  std::string text;
};

class ScriptedBox {
 public:
  // Boxes beyond the script are answered NotShown.
  explicit ScriptedBox(std::vector<BoxAnswer> answers = {});
  ~ScriptedBox();
  ScriptedBox(const ScriptedBox&) = delete;
  ScriptedBox& operator=(const ScriptedBox&) = delete;

  // Appends answers to the script.
  void script(std::vector<BoxAnswer> answers);
  std::vector<ShownBox> shown() const;
  // False when fewer than count boxes were shown within the timeout.
  bool waitForBoxes(size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // While held, a box stays up (its caller waits) as if the user had not
  // answered yet; release answers the waiting boxes. The destructor releases.
  void hold();
  void release();

 private:
  static BoxAnswer answer(BoxButtons buttons, const char* caption, const char* text);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<BoxAnswer> answers_;
  std::vector<ShownBox> shown_;
  bool held_ = false;
};
