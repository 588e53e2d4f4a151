/*
 * Checks which window calls a second launch and the tray menu items cause, and in which order, by
 * reading the call list that the fake shell's window records.
 */
#include <gtest/gtest.h>

#include "app/instance.h"
#include "fake_shell.h"

namespace vlq::app {
namespace {

TEST(SecondInstance, RaisesTheWindowInOrder) {
  auto shell = std::make_shared<test::FakeShell>();
  App app(shell, nullptr);
  on_second_instance(app, {"vlq-library", "vlq://auth?code=1"}, "/tmp");
  EXPECT_EQ(shell->main_window->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
}

TEST(Tray, ShowQuitAndUnknownItems) {
  auto shell = std::make_shared<test::FakeShell>();
  App app(shell, nullptr);
  on_tray_menu_event(app, "show");
  EXPECT_EQ(shell->main_window->calls, (std::vector<std::string>{"show", "focus"}));  // no un-minimise
  // An unknown id must not fall through to Quit, so the counter is read before and after the real
  // "quit".
  on_tray_menu_event(app, "other");
  EXPECT_EQ(shell->quits, 0);
  // Quit lets the page finish as closing the window does (a host ends its party) before it ends.
  on_tray_menu_event(app, "quit");
  EXPECT_EQ(shell->quits, 1);
  EXPECT_EQ(shell->exit_code, -1);
}

TEST(Tray, MissingWindowIsQuiet) {
  class NoWindowShell : public test::FakeShell {
   public:
    std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  };
  auto shell = std::make_shared<NoWindowShell>();
  App app(shell, nullptr);
  on_tray_menu_event(app, "show");
  on_second_instance(app, {"vlq-library"}, "");
  // The base class still owns main_window, so a call that went round window() would show up in its
  // list.
  EXPECT_TRUE(shell->main_window->calls.empty());
}

}  // namespace
}  // namespace vlq::app
