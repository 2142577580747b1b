/*
 * A process-wide pointer holds the one installed ScriptedBox. The static answer function handed to
 * setBoxFunction finds the box there, records what was shown, and gives out answers in script
 * order. All fields are guarded by mutex_, and changed_ is notified both when a box is recorded,
 * which wakes waitForBoxes, and on release, which wakes boxes being held.
 */
#include "unit/support/scripted_box.h"

#include <atomic>
#include <cstdlib>
#include <cstdio>

namespace {

std::atomic<ScriptedBox*> installed{nullptr};

}  // namespace

ScriptedBox::ScriptedBox(std::vector<BoxAnswer> answers) : answers_(answers.begin(), answers.end()) {
  ScriptedBox* expected = nullptr;
  // The exchange fails when another box is already installed, and the process then aborts rather
  // than share the single slot.
  if (!installed.compare_exchange_strong(expected, this)) {
    std::fputs("ScriptedBox: only one may be installed at a time\n", stderr);
    std::abort();
  }
  setBoxFunction(&ScriptedBox::answer);
}

ScriptedBox::~ScriptedBox() {
  // Any box still waiting is released before the box function and the slot are cleared.
  release();
  setBoxFunction(nullptr);
  installed.store(nullptr);
}

void ScriptedBox::script(std::vector<BoxAnswer> answers) {
  std::lock_guard lock(mutex_);
  answers_.insert(answers_.end(), answers.begin(), answers.end());
}

std::vector<ShownBox> ScriptedBox::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

bool ScriptedBox::waitForBoxes(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return shown_.size() >= count; });
}

void ScriptedBox::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void ScriptedBox::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

BoxAnswer ScriptedBox::answer(BoxButtons buttons, const char* caption, const char* text) {
  ScriptedBox* self = installed.load();
  if (self == nullptr) return BoxAnswer::NotShown;
  std::unique_lock lock(self->mutex_);
  self->shown_.push_back({buttons, caption, text});
  self->changed_.notify_all();
  // The box is recorded before the hold wait, so waitForBoxes sees it while it is still up; its
  // answer is taken only after release.
  self->changed_.wait(lock, [&] { return !self->held_; });
  if (self->answers_.empty()) return BoxAnswer::NotShown;
  const BoxAnswer next = self->answers_.front();
  self->answers_.pop_front();
  return next;
}
