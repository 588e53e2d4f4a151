/*
 * Feeds tables of JSON text to the overlay's readers and compares what comes back with exact
 * expected text. Track input is parsed, read by read_track_info and written out again by the
 * direct writer, so one string comparison covers values, defaults, member order and number forms.
 * Failures are turned into text too, which lets accepted and refused inputs sit in the same table.
 * The progress reader read_p is checked by value first and by message second. The last test skips
 * the readers and pins the text the writers give for values built in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "overlay/now_playing.h"

namespace {

using namespace vlq::overlay;
using vlq::json;

// One row of the track table. `input` goes through json::parse before the reader sees it, so it
// has to be valid JSON for the row to test the reader and not the parser.
struct TrackCase {
  const char* name;
  const char* input;
  const char* expected;  // the track in the direct form, or "error: <message>"
};

std::string read_as_text(const char* input) {
  try {
    // Repeated members are already merged by json::parse, which keeps the last one, so the reader
    // gets a single title "two" for the input with "one" and "two". The writer also runs inside
    // the try, so a throw from any of the three steps becomes the row's text.
    return dump_compact(track_info_direct(read_track_info(json::parse(input))));
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// As an object, title and artist are required and the rest default to an empty genre, 0.0 and a
// null segment. As an array the order is title, artist, genre, duration, segment, and the last
// three may be left off: ["T","A"] is read, while one element or six are refused. A default covers
// an absent member but not a null duration, which is an error.
TEST(TrackInfoReader, Table) {
  const TrackCase cases[] = {
      {"title and artist only take the defaults", R"({"title":"T","artist":"A"})",
       R"({"title":"T","artist":"A","genre":"","duration":0.0,"segment":null})"},
      {"missing artist", R"({"title":"T"})", "error: missing field `artist`"},
      {"missing title reported first", R"({})", "error: missing field `title`"},
      {"repeated member keeps the last", R"({"title":"one","title":"two","artist":"A"})",
       R"({"title":"two","artist":"A","genre":"","duration":0.0,"segment":null})"},
      {"integer duration", R"({"title":"T","artist":"A","duration":200})",
       R"({"title":"T","artist":"A","genre":"","duration":200.0,"segment":null})"},
      {"negative integer duration", R"({"title":"T","artist":"A","duration":-3})",
       R"({"title":"T","artist":"A","genre":"","duration":-3.0,"segment":null})"},
      {"null duration", R"({"title":"T","artist":"A","duration":null})",
       "error: invalid type: null, expected f64"},
      {"null title", R"({"title":null,"artist":"A"})", "error: invalid type: null, expected a string"},
      {"numeric genre", R"({"title":"T","artist":"A","genre":5})",
       "error: invalid type: integer `5`, expected a string"},
      {"array of two", R"(["T","A"])", R"({"title":"T","artist":"A","genre":"","duration":0.0,"segment":null})"},
      {"array of five", R"(["T","A","G",1.5,["#0d2238","#3b9eff","bars"]])",
       R"({"title":"T","artist":"A","genre":"G","duration":1.5,"segment":{"bg":"#0d2238","fg":"#3b9eff","icon":"bars"}})"},
      {"array of one", R"(["T"])", "error: invalid length 1, expected struct TrackInfo with 5 elements"},
      {"array of six", R"(["T","A","G",1,null,0])", "error: invalid length 6, expected fewer elements in array"},
      {"segment as array", R"({"title":"T","artist":"A","segment":["#0d2238","#3b9eff","bars"]})",
       R"({"title":"T","artist":"A","genre":"","duration":0.0,"segment":{"bg":"#0d2238","fg":"#3b9eff","icon":"bars"}})"},
      {"segment without icon", R"({"title":"T","artist":"A","segment":{"bg":"#000","fg":"#fff"}})",
       "error: missing field `icon`"},
      {"segment array of two", R"({"title":"T","artist":"A","segment":["a","b"]})",
       "error: invalid length 2, expected struct Segment with 3 elements"},
      {"segment of the wrong type", R"({"title":"T","artist":"A","segment":"red"})",
       "error: invalid type: string \"red\", expected struct Segment"},
      {"other members skipped", R"({"uuid":"u-1","title":"T","artist":"A","segment":{"bg":"b","fg":"f","icon":"i","x":1}})",
       R"({"title":"T","artist":"A","genre":"","duration":0.0,"segment":{"bg":"b","fg":"f","icon":"i"}})"},
      {"a string", R"("T")", "error: invalid type: string \"T\", expected struct TrackInfo"},
      {"a boolean", R"(true)", "error: invalid type: boolean `true`, expected struct TrackInfo"},
      {"hostile text kept verbatim", R"({"title":"<img src=x onerror=alert(1)>","artist":"\"q\" \\ \u0001"})",
       R"({"title":"<img src=x onerror=alert(1)>","artist":"\"q\" \\ \u0001","genre":"","duration":0.0,"segment":null})"},
  };
  // EXPECT lets the remaining rows run after a mismatch. The left side is a std::string, so the
  // comparison is by content and not by pointer.
  for (const auto& c : cases) EXPECT_EQ(read_as_text(c.input), c.expected) << c.name;
}

// Unlike the track reader, read_p takes the raw text, so it can see a repeated `pos` and refuse
// it, and it also refuses text after the closing brace. Both numbers are required and neither may
// be null; other members are skipped, and [7,8] is read as pos then dur.
TEST(PReader, Table) {
  struct Case {
    const char* input;
    const char* expected;  // "pos dur" or "error: ..."
  } cases[] = {
      {R"({"track_id":"http://x/a.mp3","pos":5,"dur":200.5})", "5 200.5"},
      {R"({"pos":1.25,"dur":3,"extra":[1,2]})", "1.25 3"},
      {R"([7,8])", "7 8"},
      {R"({"pos":1,"dur":null})", "error"},
      {R"({"pos":1})", "error"},
      {R"([1,2,3])", "error"},
      {R"([1])", "error"},
      {R"({"pos":1,"pos":2,"dur":3})", "error"},
      {R"({"pos":1,"dur":2} x)", "error"},
      {R"(not json)", "error"},
      {R"(null)", "error"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      auto p = read_p(c.input);
      std::ostringstream s;
      // The default stream format drops a trailing .0 and keeps six significant digits, so 3
      // prints as "3" and 200.5 as is. Longer numbers in a row would be rounded before the
      // comparison.
      s << p.pos << ' ' << p.dur;
      got = s.str();
    } catch (const std::exception&) {
      // The table records just that the input was refused; the exact texts are pinned in the next
      // test.
      got = "error";
    }
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

TEST(PReader, MessagesNameTheExpectation) {
  auto message = [](const char* text) {
    try {
      read_p(text);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    // Reached when the reader accepts the input. The marker equals none of the expected messages,
    // so wrongly accepted text fails with a readable difference.
    return std::string("<read>");
  };
  EXPECT_EQ(message("[1]"), "invalid length 1, expected struct P with 2 elements");
  EXPECT_EQ(message("[1,2,3]"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(message(R"({"pos":1,"pos":2,"dur":3})"), "duplicate field `pos`");
  EXPECT_EQ(message(R"({"pos":1,"dur":null})"), "invalid type: null, expected f64");
}

// The direct form writes members in a fixed order, title first for a track, while the value form
// goes through a JSON object that sorts its keys, so artist comes first. Clients see this text, so
// a change of order or number form shows up here.
TEST(Writers, DirectAndValueForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TrackInfo t{"Title", "Artist", "Genre", 180, Segment{"#0d2238", "#3b9eff", "bars"}};
  Snapshot fresh;
  Snapshot with_nan;
  // JSON has no NaN, so the writer must give null for it, as it does for infinity. Negative zero
  // is a finite number and keeps its sign as -0.0.
  with_nan.dur = nan;

  struct Case {
    const char* name;
    // Filled in while the table is being built, so every writer has run before the first
    // comparison and a throw from one of them ends the whole test.
    std::string got;
    const char* expected;
  } cases[] = {
      {"progress", write_ws_message(ws::Progress{12.5, 180}), R"({"type":"progress","pos":12.5,"dur":180.0})"},
      {"track null", write_ws_message(ws::Track{}), R"({"type":"track","track":null})"},
      {"play_state", write_ws_message(ws::PlayState{true}), R"({"type":"play_state","playing":true})"},
      {"fresh snapshot", write_ws_message(ws::SnapshotMsg{fresh}),
       R"({"type":"snapshot","snapshot":{"track":null,"playing":false,"pos":0.0,"dur":0.0,"volume":0.0,"muted":false,"isLive":false}})"},
      {"nan duration", dump_compact(snapshot_direct(with_nan)),
       R"({"track":null,"playing":false,"pos":0.0,"dur":null,"volume":0.0,"muted":false,"isLive":false})"},
      {"volume", write_ws_message(ws::Volume{0.3, true}), R"({"type":"volume","volume":0.3,"muted":true})"},
      {"config", write_ws_message(ws::Config{"vinyl", json{{"popup", 5}}}),
       R"({"type":"config","overlay":"vinyl","config":{"popup":5}})"},
      {"empty configs", write_ws_message(ws::Configs{}), R"({"type":"configs","configs":{}})"},
      {"track direct form: title first, segment last", write_ws_message(ws::Track{t}),
       R"({"type":"track","track":{"title":"Title","artist":"Artist","genre":"Genre","duration":180.0,"segment":{"bg":"#0d2238","fg":"#3b9eff","icon":"bars"}}})"},
      {"track value form: artist first, title last", dump_compact(track_info_to_value(t)),
       R"({"artist":"Artist","duration":180.0,"genre":"Genre","segment":{"bg":"#0d2238","fg":"#3b9eff","icon":"bars"},"title":"Title"})"},
      {"status object: six members, no isLive", dump_compact(snapshot_status_value(fresh)),
       R"({"dur":0.0,"muted":false,"playing":false,"pos":0.0,"track":null,"volume":0.0})"},
      {"api state", dump_compact(api_state_value(fresh, json::object())),
       R"({"configs":{},"dur":0.0,"isLive":false,"muted":false,"playing":false,"pos":0.0,"track":null,"volume":0.0})"},
      {"shortest floats", write_ws_message(ws::Progress{0.1 + 0.2, 12.345}),
       R"({"type":"progress","pos":0.30000000000000004,"dur":12.345})"},
      {"infinity is null", write_ws_message(ws::Progress{std::numeric_limits<double>::infinity(), -0.0}),
       R"({"type":"progress","pos":null,"dur":-0.0})"},
      {"invalid UTF-8 does not fail", write_ws_message(ws::Config{"bad\xff", nullptr}),
       "{\"type\":\"config\",\"overlay\":\"bad\xEF\xBF\xBD\",\"config\":null}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

}  // namespace
