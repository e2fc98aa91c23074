// Section 3: host speed. Each callback three ways, timed in the same rounds:
// bare (a raw engine holding a copy of the guest memory; see bare_guest.h),
// Machine::call (the guest machine's call: registers, stack frame, budget
// hook, result gate and checks) and Module::update_element (the host's whole
// duty for one element: the variables stored in the records, every callback
// of the element called, the text read back and its guard bytes checked).
#include <map>

#include "bare_guest.h"
#include "render/module_scene.h"
#include "render/render.h"
#include "report.h"

namespace bench {

namespace {

// The limit applies to the added time, not to the total: at 1.5 an update_element call may take up
// to 2.5 times the bare time.
constexpr double kRatioTarget = 1.5;

// One decimal below 100 ns, none from there on, so 87.34 is shown as 87.3 and 250.4 as 250.
std::string ns_text(double ns) { return fixed(ns, ns < 100 ? 1 : 0); }

}  // namespace

void print_host_speed(std::ostream& out, const Options& options) {
  out << "## 3. Host speed\n\n"
      << "Best of " << options.rounds << " rounds of about " << fixed(options.round_seconds, 2)
      << " s each (steady_clock), the figures of one table row timed in alternation so that "
         "both see the same load. ns: nanoseconds per call.\n\n"
      << "Bare: `uc_emu_start` from the callback to a return sentinel on a separate raw "
         "Unicorn engine that maps a copy of the loaded module's guest memory (same "
         "addresses, permissions and bytes, taken after the host installed the gauge and "
         "stored the value), with the arguments already on the stack. Per call it writes the "
         "return address and arguments, sets ESP, empties the x87 stack (FPSW, FPTAG) and "
         "starts; no code, memory or budget hook, and the int3 of a host stub is ignored so "
         "`wsprintfA` and `LookupVariable` do no work: the same guest instructions with no "
         "host work at all.\n\n"
      << "Counting: the same bare engine with one block hook over all memory that adds "
         "each block's instruction count (asked of the engine once per block) and keeps the "
         "last address, as the machine's budget hook does: what counting costs by "
         "itself.\n\n";

  // This table and the next fill side by side in the module loop and are printed after it, the
  // elements first.
  Table calls({"module", "callback", "value", "bare ns", "bare calls/s", "counting ns",
               "Machine::call ns", "Machine::call calls/s", "counting / bare",
               "Machine::call / bare"},
              "  rrrrrrrr");
  Table elements({"module", "element", "callbacks", "bare ns", "counting ns", "update_element ns",
                  "update_element calls/s", "update_element / bare", "host overhead / bare",
                  "overhead <= 1.5 x bare"},
                 "   rrrrrr ");
  const std::vector<CallbackCase> all_cases = callback_cases(options);
  for (const std::string& name : module_names(options)) {
    // Pointers into all_cases, which is const and lives to the end of the function, so they stay
    // valid.
    std::vector<const CallbackCase*> cases;
    for (const CallbackCase& c : all_cases)
      if (c.module == name) cases.push_back(&c);
    if (cases.empty()) continue;
    auto module = load_installed(options, name);
    std::vector<CallbackSite> sites;
    std::vector<std::vector<uint32_t>> args;
    // cases, sites and args share one index: entry i of each belongs to the same callback. The
    // lambdas below rely on that.
    for (const CallbackCase* c : cases) {
      sites.push_back(find_site(*module, *c));
      args.push_back(prepare_call(*module, *c, sites.back(), c->speed_value));
    }
    // Both copies are taken after the loop has prepared every case, so that they hold whatever it
    // put into guest memory. A copy made earlier would time the callbacks on other data than
    // Machine::call sees.
    auto bare = must(BareGuest::copy_of(module->machine()), name + ": bare copy");
    auto counting =
        must(BareGuest::copy_of(module->machine(), BareGuest::Hook::kCount), name + ": copy");
    // A call that stops early would look fast, so it throws instead of giving a figure.
    auto run = [&](BareGuest& copy, size_t i) {
      if (!copy.call(sites[i].address, args[i]))
        throw Failure(name + ": " + cases[i]->name + " did not return in the bare copy");
    };
    auto bare_call = [&](size_t i) { run(*bare, i); };
    auto counted_call = [&](size_t i) { run(*counting, i); };

    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string activity = "timing " + cases[i]->name;
      guest::Machine& machine = module->machine();
      // The results come back in the order of the functions: ns[0] bare, ns[1] counting, ns[2] the
      // machine's call. Calls per second are 1e9 / ns, so 250 ns is 4,000,000 a second.
      const auto ns = best_ns_per_call(
          {[&] { bare_call(i); }, [&] { counted_call(i); },
           [&] {
             auto r = machine.call(sites[i].address, args[i], guest::Returns::kDouble, activity);
             if (!r) throw Failure(name + ": " + r.error().message);
           }},
          options);
      calls.row({name, cases[i]->name, value_text(cases[i]->speed_value), ns_text(ns[0]),
                 rate(1e9 / ns[0]), ns_text(ns[1]), ns_text(ns[2]), rate(1e9 / ns[2]),
                 fixed(ns[1] / ns[0], 2), fixed(ns[2] / ns[0], 2)});
    }

    // One row per element with callbacks; its bare figure runs all of them.
    std::map<size_t, std::vector<size_t>> by_element;
    // Cases 0, 1 and 2 on elements 3, 3 and 5 give {3: [0, 1], 5: [2]}. The map is ordered, so the
    // rows come out by element number.
    for (size_t i = 0; i < cases.size(); ++i) by_element[cases[i]->element].push_back(i);
    for (const auto& [element, members] : by_element) {
      std::string names;
      for (size_t i : members) names += (names.empty() ? "" : " + ") + cases[i]->name;
      const size_t index = element;
      const auto ns = best_ns_per_call(
          {[&] {
             // update_element calls all callbacks of the element, so the bare and counting figures
             // must run all of them too; timing one would make the host look slower than it is.
             for (size_t i : members) bare_call(i);
           },
           [&] {
             for (size_t i : members) counted_call(i);
           },
           [&] {
             auto r = module->update_element(index);
             if (!r) throw Failure(name + ": " + r.error().message);
           }},
          options);
      // With 200 ns bare and 480 ns for update_element the overhead is 280 / 200 = 1.4, a "yes",
      // while the total in the column before it is 2.4.
      const double overhead = (ns[2] - ns[0]) / ns[0];
      elements.row({name, std::to_string(element), names, ns_text(ns[0]), ns_text(ns[1]),
                    ns_text(ns[2]), rate(1e9 / ns[2]), fixed(ns[2] / ns[0], 2),
                    fixed(overhead, 2), overhead <= kRatioTarget ? "yes" : "NO"});
    }
  }
  out << "### Host call of each callback against the bare call\n\n"
      << "Target: the host's overhead per callback call, the time the whole host path "
         "(update_element) adds to the bare call, at most " << fixed(kRatioTarget, 1)
      << " times the bare call's time: (update_element - bare) / bare <= "
      << fixed(kRatioTarget, 1) << ". The total, update_element / bare, stands beside it.\n\n";
  elements.print(out);
  out << "The guest machine's part alone (Machine::call, which update_element makes once per "
         "callback):\n\n";
  calls.print(out);

  out << "### Refresh and render\n\n"
      << "Refresh: `Module::refresh()` on an installed gauge (UpdateRoutine with every element "
         "callback, GenerateRoutine, DrawRoutine). Render: `render_scene` of the gauge's "
         "scene at zoom 1 after that refresh; with PNG: the same frame then `encode_png`.\n\n";
  Table frames({"module", "refresh ns", "refreshes/s", "frame", "render ns", "frames/s",
                "render + PNG ns", "frames/s with PNG", "PNG bytes"},
               " rr rrrrr");
  for (const std::string& name : module_names(options)) {
    auto module = load_installed(options, name);
    // Every variable of the module's cases gets that case's speed value before the refresh. Where
    // two cases share a variable, the later one in the list wins.
    for (const CallbackCase& c : all_cases)
      if (c.module == name)
        for (uint32_t id : c.variables) module->set_variable(id, c.speed_value);
    must(module->refresh(), name + ": refresh");
    // Taken once, after the refresh; the render passes below draw this same scene, so their time
    // holds no refresh.
    const render::Scene scene = render::scene_of(*module);
    const render::Image image = must(render::render_scene(scene), name + ": render");
    // Rendering and encoding once before the timing gives the frame and file sizes for the row,
    // and a failure shows up here with its own message.
    const size_t png_bytes = must(render::encode_png(image), name + ": PNG").size();
    const auto ns = best_ns_per_call(
        {[&] {
           if (!module->refresh()) throw Failure(name + ": refresh failed");
         },
         [&] {
           if (!render::render_scene(scene)) throw Failure(name + ": render failed");
         },
         [&] {
           // Renders again before encoding, so the time of the encoding alone is about ns[2] -
           // ns[1]. For the same reason this figure is not to be added to the render time.
           auto frame = render::render_scene(scene);
           if (!frame || !render::encode_png(*frame)) throw Failure(name + ": PNG failed");
         }},
        options);
    frames.row({name, ns_text(ns[0]), rate(1e9 / ns[0]),
                std::to_string(image.width) + " x " + std::to_string(image.height),
                ns_text(ns[1]), rate(1e9 / ns[1]), ns_text(ns[2]), rate(1e9 / ns[2]),
                grouped(png_bytes)});
  }
  frames.print(out);
}

}  // namespace bench
