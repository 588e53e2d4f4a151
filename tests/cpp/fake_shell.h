/*
 * Replaces the desktop shell in unit tests by writing down what the code under test asks for.
 * Window calls become lines of text in call order, so one vector comparison checks both which
 * calls came and their sequence, and exit and quit leave a trace instead of ending the process.
 */
#pragma once
// A Shell without GTK for unit tests: records window calls, runs main-thread tasks inline.
#include <string>
#include <vector>

#include "bridge/app.h"

namespace vlq::test {

class FakeWindow : public Window {
 public:
  std::vector<std::string> calls;
  void show() override { calls.push_back("show"); }
  void focus() override { calls.push_back("focus"); }
  void unminimize() override { calls.push_back("unminimize"); }
  void set_resizable(bool r) override { calls.push_back(std::string("resizable ") + (r ? "true" : "false")); }
  void set_min_size(std::optional<WindowSize> s) override { calls.push_back("min " + text(s)); }
  void set_max_size(std::optional<WindowSize> s) override { calls.push_back("max " + text(s)); }
  void set_size(WindowSize s) override { calls.push_back("size " + text(s)); }

 private:
  // An absent size reads "none", so a limit that is lifted stays distinct from one that is set:
  // "min none" against "min 800x600".
  static std::string text(std::optional<WindowSize> s) {
    return s ? std::to_string(s->width) + "x" + std::to_string(s->height) : "none";
  }
};

class FakeShell : public Shell {
 public:
  // A test may set this to null to act out a shell without a main window; window() then returns
  // null for "main" too.
  std::shared_ptr<FakeWindow> main_window = std::make_shared<FakeWindow>();
  int exit_code = -1;
  int quits = 0;
  std::shared_ptr<Window> window(std::string_view label) override {
    return label == "main" ? main_window : nullptr;
  }
  // The task has finished when this returns, so a caller that holds a plain mutex which the task
  // also takes would deadlock here.
  void run_on_main_thread(std::function<void()> task) override { task(); }
  void exit(int code) override { exit_code = code; }
  void quit() override { ++quits; }
};

}  // namespace vlq::test
