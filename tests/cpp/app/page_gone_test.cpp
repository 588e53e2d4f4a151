// When the page's document goes away, nothing of its playback goes on: the engine is told to
// stop, and the overlays, the media controls and the control API forget the old page's state.
#include <gtest/gtest.h>

#include <vector>

#include "app/setup.h"
#include "audio/audio_command.h"
#include "fake_shell.h"
#include "overlay/overlay_hub.h"

namespace vlq::app {
namespace {

TEST(PageGone, StopsTheEngineAndEmptiesTheNowPlayingAndControlState) {
  App app{std::make_shared<test::FakeShell>(), nullptr};
  auto [tx, rx] = make_channel<audio::AudioCommand>();
  app.audio = std::make_shared<AudioHandle>(std::move(tx));
  app.hub = overlay::overlay_hub_new();
  app.control_query = std::make_shared<ControlQueryStore>();
  app.hub->stage_track(overlay::TrackInfo{"Song", "Artist", "", 29, {}});
  overlay::on_audio_playing(*app.hub);
  app.hub->set_progress(12, 29);
  app.control_query->replace(json{{"queue", json::array({"Song"})}});
  std::vector<json> media;  // what reaches the media controls
  app.events().listen("smtc-track-update", [&](const std::string& payload) { media.push_back(json::parse(payload)); });

  on_page_gone(app);

  audio::AudioCommand message;
  ASSERT_EQ(rx.try_recv(message), RecvStatus::Value);
  EXPECT_TRUE(std::holds_alternative<audio::Stop>(message));
  EXPECT_EQ(rx.try_recv(message), RecvStatus::Empty);
  const auto snap = app.hub->snapshot();
  EXPECT_FALSE(snap.playing);
  EXPECT_FALSE(snap.track);
  EXPECT_EQ(snap.pos, 0);
  EXPECT_EQ(app.control_query->get(), json::object());
  EXPECT_EQ(media, std::vector<json>{json::parse(R"({"title":"","artist":"","genre":"","duration":0})")});
}

TEST(PageGone, WithoutAnEngineOrStatesDoesNothingHarmful) {
  App app{std::make_shared<test::FakeShell>(), nullptr};
  on_page_gone(app);  // before the setup step: nothing registered yet
  auto [tx, rx] = make_channel<audio::AudioCommand>();
  app.audio = std::make_shared<AudioHandle>(std::move(tx));
  { auto gone = std::move(rx); }  // the audio thread has ended
  on_page_gone(app);
}

}  // namespace
}  // namespace vlq::app
