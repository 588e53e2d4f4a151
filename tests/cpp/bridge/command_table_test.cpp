/*
 * Drives commands by name through invoke_handler and checks the reply and what reaches the audio
 * channel. The test keeps the receiving end itself, so no audio thread runs and each posted
 * message can be inspected.
 */
#include <gtest/gtest.h>

#include "audio/audio_command.h"
#include "bridge/app.h"
#include "bridge/command.h"
#include "core/json_util.h"
#include "core/runtime.h"
#include "fake_shell.h"

namespace {

using vlq::json;

// The callback writes to a local, so this suits only commands that reply before invoke_handler
// returns. If no reply came, the caller sees a failure with "<unsettled>".
vlq::CommandReply call(vlq::App& app, std::string_view name, const json& args) {
  vlq::CommandReply out{false, "<unsettled>"};
  vlq::invoke_handler(app, name, args, [&](vlq::CommandReply r) { out = std::move(r); });
  return out;
}

TEST(CommandTable, UnknownAndCaseDifferentNamesAreNotFound) {
  vlq::App app(std::make_shared<vlq::test::FakeShell>(), nullptr);
  for (const char* name : {"audio_pla", "Audio_Play", "AUDIO_STOP", ""}) {
    auto r = call(app, name, json::object());
    EXPECT_FALSE(r.ok) << name;
    // The name is echoed unchanged, so the empty name gives two spaces between "Command" and
    // "not".
    EXPECT_EQ(r.value, "Command " + std::string(name) + " not found");
  }
}

TEST(CommandTable, AudioCommandsPostOneMessageWithDefaults) {
  auto [tx, rx] = vlq::make_channel<vlq::audio::AudioCommand>();
  vlq::App app(std::make_shared<vlq::test::FakeShell>(), nullptr);
  app.audio = std::make_shared<vlq::AudioHandle>(tx);

  // The integer 200 becomes 200.0, and the null gain falls back to 1.0.
  EXPECT_TRUE(call(app, "audio_play", {{"url", "http://a/x.mp3"}, {"durationHint", 200}, {"gain", nullptr}}).ok);
  vlq::audio::AudioCommand m;
  ASSERT_EQ(rx.try_recv(m), vlq::RecvStatus::Value);
  auto* play = std::get_if<vlq::audio::Play>(&m);
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->url, "http://a/x.mp3");
  EXPECT_DOUBLE_EQ(play->duration_hint, 200.0);
  EXPECT_FLOAT_EQ(play->gain, 1.0f);

  // A decoding failure posts nothing.
  auto bad = call(app, "audio_seek", {{"pos", 1}, {"requestId", 1.5}, {"url", "u"}});
  EXPECT_FALSE(bad.ok);
  // pos and url are valid here; requestId 1.5 alone stops the command before it posts.
  EXPECT_EQ(rx.try_recv(m), vlq::RecvStatus::Empty);

  EXPECT_TRUE(call(app, "audio_set_output_device", json::object()).ok);
  ASSERT_EQ(rx.try_recv(m), vlq::RecvStatus::Value);
  EXPECT_FALSE(std::get<vlq::audio::SetOutputDevice>(m).name.has_value());
}

TEST(CommandTable, AudioCommandsFailOnceTheAudioThreadIsGone) {
  auto channel = vlq::make_channel<vlq::audio::AudioCommand>();
  vlq::App app(std::make_shared<vlq::test::FakeShell>(), nullptr);
  app.audio = std::make_shared<vlq::AudioHandle>(channel.first);
  { auto gone = std::move(channel.second); }
  // The receiver was moved into a scoped local and destroyed, which closed the channel while
  // app.audio still holds the sender.
  auto r = call(app, "audio_pause", json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "sending on a closed channel");
  // A command that does not use the channel keeps working.
  EXPECT_TRUE(call(app, "get_version", json::object()).ok);
}

}  // namespace
