// gaugehost click FILE X Y: what the mouse list holds at a gauge pixel.
#include <iostream>

#include "command.h"
#include "format.h"
#include "json/module_json.h"

namespace cli {

namespace {

// CLI11 writes the parsed values into c, x and y after this function has returned, so they live in
// shared pointers that the returned lambda copies and keeps alive until the command runs.
RunCommand add(CLI::App& sub) {
  auto c = std::make_shared<Common>();
  auto x = std::make_shared<int32_t>(0);
  auto y = std::make_shared<int32_t>(0);
  add_file(&sub, *c);
  const auto int32 = whole_number(INT32_MIN, INT32_MAX);
  sub.add_option("X", *x, "column, gauge pixels")->required()->check(int32);
  sub.add_option("Y", *y, "row, gauge pixels")->required()->check(int32);
  add_sets(&sub, *c);
  add_json(&sub, *c, "the point, the gauge's size and the zone and help number there");
  return [c, x, y]() {
    // open_refreshed has already printed the reason when it gives null, so only the exit code is
    // left to return.
    auto module = open_refreshed(*c);
    if (!module) return 1;
    // Tested before the empty mouse list, so --json prints a document for such a gauge too.
    if (c->json) {
      std::cout << common::json_text(json::click(*module, *x, *y), 2) << '\n';
    } else if (module->mouse_list().empty()) {
      std::cout << "the gauge " << quoted(module->header().name) << " has no mouse list\n";
    } else {
      print_click(std::cout, *module, *x, *y);
    }
    return 0;
  };
}

}  // namespace

extern const Command click_command{
    "click",
    "show what the mouse list holds at a gauge pixel: the click zone's cursor and event, and "
    "the help number",
    "build/gau/zunep.gau 11 11", add};

}  // namespace cli
