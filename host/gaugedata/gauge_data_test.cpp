// The gauge data reader: the shipped folders read, and a file that says
// something wrong is refused with a message naming the file and the field.
#include <gtest/gtest.h>

#include <string>

#include "gaugedata/gauge_data.h"

namespace {

// The refusal rows find their fragments here by exact text, so spacing, commas and field order
// matter: reformatting this JSON makes with() miss. The sweep leaves out "from" and "to" on
// purpose, so that the reading test can see them filled from variable 3, and "mouse_list" is false
// because true is what a file without it gets.
const std::string kGood = R"({
  "module": "plate", "gauge": "plate_gauge", "imports": ["user32"], "mouse_list": false,
  "variables": [
    {"id": 328, "description": "flap", "min": 0, "max": 16383},
    {"id": 3, "description": "other", "min": -1.5, "max": 1.5}
  ],
  "preview": {"values": {"328": 8191.5}, "zones": true},
  "sweep": {"variable": 3, "steps": 4, "values": {"328": 1}},
  "callbacks": [
    {"name": "Flap", "element": 1, "role": "text",
     "bench": {"values": [0, 8192], "search": [-100, 100], "speed": 8192}},
    {"name": "Looked", "element": 2, "role": "y", "variables": [65]}
  ]
})";

// kGood with one piece of text replaced.
std::string with(const std::string& from, const std::string& to) {
  std::string text = kGood;
  // Only the first occurrence is replaced, so a fragment must be long enough to land on the right
  // field. The row for an id declared twice searches for "id": 3 with its comma, since without it
  // the match would fall inside "id": 328.
  const size_t at = text.find(from);
  // A fragment that is not there is named by this failure; replace() then throws std::out_of_range
  // for npos, so no row runs on an unchanged text.
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(GaugeData, ReadsEveryFieldWithTheSweepRangeFromTheVariable) {
  auto g = gaugedata::parse_gauge(kGood, "gauges/plate");
  ASSERT_TRUE(g.ok()) << g.error().message;
  EXPECT_EQ(g->module, "plate");
  EXPECT_EQ(g->file(), "plate.gau");
  EXPECT_EQ(g->gauge, "plate_gauge");
  EXPECT_EQ(g->imports, std::vector<std::string>{"user32"});
  EXPECT_FALSE(g->mouse_list);
  ASSERT_EQ(g->variables.size(), 2u);
  ASSERT_NE(g->find(3), nullptr);
  EXPECT_EQ(g->find(3)->min, -1.5);
  EXPECT_EQ(g->find(99), nullptr);
  // JSON object keys are strings, so the key "328" has to come back as the number 328.
  EXPECT_EQ(g->preview_values, (std::map<uint32_t, double>{{328, 8191.5}}));
  EXPECT_TRUE(g->preview_zones);
  EXPECT_EQ(g->sweep.variable, 3u);
  // Neither end is written in the sweep, so both come from variable 3, which runs from -1.5 to
  // 1.5; the first variable's range would give 0 and 16383.
  EXPECT_EQ(g->sweep.from, -1.5);
  EXPECT_EQ(g->sweep.to, 1.5);
  EXPECT_EQ(g->sweep.steps, 4);
  EXPECT_EQ(g->sweep.values, (std::map<uint32_t, double>{{328, 1}}));
  ASSERT_EQ(g->callbacks.size(), 2u);
  const gaugedata::CallbackData& flap = g->callbacks[0];
  EXPECT_EQ(flap.name, "Flap");
  EXPECT_EQ(flap.element, 1u);
  EXPECT_EQ(flap.role, "text");
  // Flap lists no variables and has a bench; Looked is the reverse, so the two callbacks cover
  // each optional part both present and absent.
  EXPECT_TRUE(flap.variables.empty());
  EXPECT_TRUE(flap.bench);
  EXPECT_EQ(flap.representative, (std::vector<double>{0, 8192}));
  EXPECT_EQ(flap.search_low, -100);
  EXPECT_EQ(flap.search_high, 100);
  EXPECT_EQ(flap.speed, 8192);
  EXPECT_EQ(g->callbacks[1].variables, std::vector<uint32_t>{65});
  EXPECT_FALSE(g->callbacks[1].bench);

  // Only the module, gauge name and variables are given here, so what follows checks the defaults:
  // a mouse list, and a sweep of variable 5 up to its maximum of 2.
  auto bare = gaugedata::parse_gauge(
      R"({"module": "plate", "gauge": "g", "variables": [{"id": 5, "description": "d", "min": 0, "max": 2}]})",
      "gauges/plate");
  ASSERT_TRUE(bare.ok()) << bare.error().message;
  EXPECT_TRUE(bare->mouse_list);
  EXPECT_EQ(bare->sweep.variable, 5u) << "the first variable by default";
  EXPECT_EQ(bare->sweep.to, 2.0);
}

// Apart from the first two rows, which are whole texts, each row makes one replacement in kGood,
// so a refusal can be put down to that change. The expected message part matters as much as the
// refusal: it shows that the intended check spoke and not another one.
TEST(GaugeData, RefusesWhatCannotBeRight) {
  struct Row {
    const char* name;
    std::string text;
    const char* message;  // part of the error
  };
  // Some replacements keep the rest valid on purpose. The row without variables moves the old list
  // to an unused key "x", so the text still parses and only the empty list is wrong. The nesting
  // row opens 70 arrays and closes none, so the depth limit of 64 has to be reported before the
  // missing brackets are. The number 1e400 is valid JSON but exceeds the largest double, about
  // 1.8e308.
  const Row rows[] = {
      {"not json", "{", "not JSON"},
      {"not an object", "[]", "one object"},
      {"module not the folder", with(R"("module": "plate")", R"("module": "other")"), "the folder is \"plate\""},
      {"no gauge name", with(R"("gauge": "plate_gauge", )", ""), "\"gauge\" is missing"},
      {"imports not a list", with(R"(["user32"])", R"("user32")"), "\"imports\""},
      {"no variables", with(R"("variables": [)", R"("variables": [], "x": [)"), "non-empty list"},
      {"id zero", with(R"("id": 328)", R"("id": 0)"), "variable id"},
      {"id negative", with(R"("id": 328)", R"("id": -4)"), "variable id"},
      {"id twice", with(R"("id": 3,)", R"("id": 328,)"), "declared twice"},
      {"no description", with(R"("description": "flap", )", ""), "\"description\" is missing"},
      {"empty range", with(R"("max": 16383)", R"("max": 0)"), "\"min\" < \"max\""},
      {"range beyond a double", with(R"("max": 16383)", R"("max": 1e400)"),
       "the number '1e400' is beyond the range of a double"},
      {"nested too deep", with(R"("mouse_list": false)", R"("mouse_list": false, "x": )" + std::string(70, '[')),
       "arrays and objects nest deeper than 64 levels"},
      {"range a string", with(R"("min": 0,)", R"("min": "0",)"), "\"min\" must be a number"},
      {"preview of an undeclared variable", with(R"({"328": 8191.5})", R"({"329": 1})"), "not among"},
      {"preview key not a number", with(R"({"328": 8191.5})", R"({"x1": 1})"), "not a variable id"},
      {"sweep of an undeclared variable", with(R"("variable": 3)", R"("variable": 4)"), "not among"},
      {"sweep of one step", with(R"("steps": 4)", R"("steps": 1)"), "from 2 to 100"},
      {"sweep over nothing", with(R"("steps": 4)", R"("steps": 4, "from": 1, "to": 1)"), "must be finite and differ"},
      {"callback of no role", with(R"("role": "y")", R"("role": "z")"), "text, state, x, y or turn"},
      {"callback named twice", with(R"("name": "Looked")", R"("name": "Flap")"), "named twice"},
      {"two names for one callback", with(R"("element": 2, "role": "y")", R"("element": 1, "role": "text")"), "named already"},
      {"callback without element", with(R"("element": 2, )", ""), "\"element\" is missing"},
      {"bench search backwards", with(R"([-100, 100])", R"([100, -100])"), "low < high"},
      {"bench without speed", with(R"(, "speed": 8192)", ""), "\"speed\" is missing"},
      {"zones not a boolean", with(R"("zones": true)", R"("zones": 1)"), "true or false"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto g = gaugedata::parse_gauge(row.text, "gauges/plate");
    // An accepted row ends the whole test, since there would be no error to look at; a wrong
    // message below only fails its own row and the loop goes on.
    ASSERT_FALSE(g.ok());
    EXPECT_NE(g.error().message.find("gauges/plate/gauge.json"), std::string::npos) << g.error().message;
    EXPECT_NE(g.error().message.find(row.message), std::string::npos) << g.error().message;
  }
}

// Every shipped folder reads, and each names its own module and at least
// one variable with a range to sweep.
TEST(GaugeData, ShippedGaugesRead) {
  auto gauges = gaugedata::read_gauges(std::string(SOURCE_DIR) + "/gauges");
  ASSERT_TRUE(gauges.ok()) << gauges.error().message;
  // Without a lower bound an empty list would pass, because the loop below would check nothing.
  // More gauges need no change here; dropping below six does.
  EXPECT_GE(gauges->size(), 6u);
  for (const gaugedata::GaugeData& g : *gauges) {
    SCOPED_TRACE(g.module);
    EXPECT_EQ(g.folder.filename(), g.module);
    EXPECT_NE(g.find(g.sweep.variable), nullptr);
    EXPECT_LT(g.sweep.from, g.sweep.to);
  }
  // A folder that does not exist must be an error and not an empty list of gauges.
  EXPECT_FALSE(gaugedata::read_gauges("/nonexistent").ok());
}

}  // namespace
