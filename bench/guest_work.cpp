// Section 2: guest work. The machine counts every instruction that runs in
// the module image and in the host stubs; a call into the host goes through
// a stub (int3, whose handler does the host's work in native code, then the
// stub's ret), so the count of a call includes the stub's instructions once
// per host call. The report measures what one stub costs on a machine of its
// own and subtracts that for every host call the guest made; what is left
// is the module's own code.
#include <cmath>
#include <limits>

#include "bare_guest.h"
#include "framework/layout.h"
#include "report.h"

namespace bench {

namespace {

// Instructions the machine counts for one call of a host stub alone.
uint64_t stub_instructions(uint16_t arg_bytes) {
  // The probe's host function only returns 0, so the count that comes back is the cost of the stub
  // itself. A machine made for the probe leaves the measured modules' machines untouched.
  auto machine = must(guest::Machine::create(), "a machine for the stub probe");
  const uint32_t stub = must(
      machine->add_host_function("probe", arg_bytes,
                                 [](guest::HostCall&) -> common::Result<uint32_t> { return 0u; }),
      "the stub probe");
  // One zero word for every four bytes of arguments: 4 gives one argument, 0 gives none.
  const std::vector<uint32_t> args(arg_bytes / 4, 0);
  return must(machine->call(stub, args, guest::Returns::kWord, "the stub probe"), "the stub probe")
      .instructions;
}

// What one call cost, with the host calls it made. The names are kept in order and with repeats,
// because their number decides how much guest() takes off.
struct Count {
  uint64_t counted = 0;                // as the machine reports it
  std::vector<std::string> host_calls; // names, in order
  // With 120 counted, 2 per stub and three host calls, 114 is left. The arithmetic is unsigned, so
  // counted must include the stub instructions of every call listed.
  uint64_t guest(uint64_t per_stub) const { return counted - per_stub * host_calls.size(); }
  std::string calls_text() const {
    if (host_calls.empty()) return "none";
    std::string s;
    for (const auto& c : host_calls) s += (s.empty() ? "" : ", ") + c;
    return s;
  }
};

// Runs one call and gathers its figures. The machine's list of host calls is read straight after
// the call and taken as belonging to that call alone; names left from an earlier one would make
// guest() subtract too much. The result value is handed back only when the caller passes a place
// for it.
Count count_call(guest::Machine& machine, uint32_t address, const std::vector<uint32_t>& args,
                 guest::Returns returns, const std::string& what, double* value = nullptr) {
  auto r = must(machine.call(address, args, returns, what), what);
  Count c;
  c.counted = r.instructions;
  for (const auto& call : machine.host_calls()) c.host_calls.push_back(call.name);
  if (value) *value = r.value;
  return c;
}

// A routine's address and arguments depend on the loaded module, so target works them out when it
// is given one. The list can then be built before any module is loaded.
struct Routine {
  std::string name;
  std::function<std::pair<uint32_t, std::vector<uint32_t>>(gaugehost::Module&)> target;
};

// Reads a word of the module's Linkage from guest memory at the moment of the call. ModuleInit and
// ModuleDeinit get their addresses this way, while the gauge routines take theirs from the module
// header.
uint32_t linkage_word(gaugehost::Module& m, uint32_t offset) {
  return must(m.machine().read_u32(m.linkage_address() + offset), m.name() + ": Linkage");
}

// In the order the host calls them over a gauge's life.
std::vector<Routine> routines() {
  using Args = std::vector<uint32_t>;
  // The returned lambda holds r and args by value, since it runs long after this helper has
  // returned.
  auto routine = [](gaugehost::Routine r, Args args) {
    return [r, args](gaugehost::Module& m) {
      return std::pair{m.header().routines[static_cast<int>(r)], args};
    };
  };
  return {
      {"DllMain", [](gaugehost::Module& m) {
         // The entry point is an offset into the image, so the load base is added. The arguments
         // are those of a Windows DllMain: the module's base as its handle, reason 1 (process
         // attach) and a reserved 0.
         return std::pair{m.load_base() + m.image().entry_point_rva, Args{m.load_base(), 1, 0}};
       }},
      {"ModuleInit", [](gaugehost::Module& m) {
         return std::pair{linkage_word(m, layout::Linkage::module_init), Args{}};
       }},
      {"QueryRoutine", routine(gaugehost::Routine::kQuery, {})},
      {"InstallRoutine", routine(gaugehost::Routine::kInstall, {0})},
      {"InitializeRoutine", routine(gaugehost::Routine::kInitialize, {})},
      {"UpdateRoutine", routine(gaugehost::Routine::kUpdate, {})},
      {"GenerateRoutine", routine(gaugehost::Routine::kGenerate, {0})},
      {"DrawRoutine", routine(gaugehost::Routine::kDraw, {})},
      {"KillRoutine", routine(gaugehost::Routine::kKill, {})},
      {"ModuleDeinit", [](gaugehost::Module& m) {
         return std::pair{linkage_word(m, layout::Linkage::module_deinit), Args{}};
       }},
  };
}

// Values to try in the search for the costliest input. The representative ones come first, and the
// search keeps the earlier of two equal counts, so a tie goes to a representative value. With 3 of
// them the list has 3 + 13 + 2001 = 2017 entries.
std::vector<double> candidates(const CallbackCase& c) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> values = c.representative;
  for (double v : {0.0, -0.0, 0.25, 0.5, -0.5, 1.0, -1.0, std::nan(""), kInf, -kInf,
                   std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::denorm_min()})
    values.push_back(v);
  constexpr int kSteps = 2000;
  // Both ends are included, hence 2001 values. Over a range of 0 to 100 the step is 0.05 and the
  // last value is exactly 100.
  for (int i = 0; i <= kSteps; ++i)
    values.push_back(c.search_low + (c.search_high - c.search_low) * i / kSteps);
  return values;
}

}  // namespace

void print_guest_work(std::ostream& out, const Options& options) {
  const uint64_t per_stub = stub_instructions(0);
  const uint64_t per_stdcall_stub = stub_instructions(4);
  // A Count records host calls by name, not by calling convention, so guest() can apply only one
  // cost per stub. If the two kinds differed, every figure below would be wrong, so the report
  // stops here.
  if (per_stub != per_stdcall_stub)
    throw Failure("a cdecl stub counts " + std::to_string(per_stub) + " instructions, a stdcall "
                  "one " + std::to_string(per_stdcall_stub) + ": the subtraction assumes one cost");

  out << "## 2. Guest work\n\n"
      << "Guest instructions per call, counted exactly by the guest machine (a block hook over "
         "the module image and the host stub page adds each translated block's instruction "
         "count, which the emulator gives; a call that returns ran every block it entered "
         "whole). A call into the host (a service, or "
         "`wsprintfA`) runs through a host stub, `int3` then `ret`; the machine counts those "
         "too: a stub called on its own counts "
      << per_stub
      << " instructions (measured now, on a machine of its own). \"Guest\" below is the "
         "machine's count minus that for every host call the code made, so a text callback's "
         "figure leaves out the host's `wsprintfA`; \"counted\" is the machine's own figure.\n\n";

  // Routines: the same framework code in every module, two forms.
  out << "### Routines\n\nGuest instructions per call; [n]: host calls made.\n\n";
  std::vector<std::string> header = {"routine"};
  const std::vector<std::string> modules = module_names(options);
  for (const auto& m : modules) header.push_back(m);
  // One alignment character for each column: four modules make a string of five.
  Table table(header, " " + std::string(modules.size(), 'r'));
  // Indexed by routine, then by module. The table has a row per routine, but the calls have to go
  // module by module, so the cells are collected first and turned into rows afterwards.
  std::vector<std::vector<std::string>> cells(routines().size());
  for (const std::string& name : modules) {
    auto module = must(gaugehost::Module::load(module_path(options.modules, name)),
                       "loading " + name);
    const auto list = routines();
    // The order of the list matters: each routine runs on the state that the earlier ones left in
    // the same module. Reordering or skipping entries can change the counts of those that follow.
    for (size_t i = 0; i < list.size(); ++i) {
      auto [address, args] = list[i].target(*module);
      const Count c = count_call(module->machine(), address, args, guest::Returns::kWord,
                                 name + ": " + list[i].name);
      cells[i].push_back(grouped(c.guest(per_stub)) + " [" + std::to_string(c.host_calls.size()) +
                         "]");
    }
  }
  const auto list = routines();
  for (size_t i = 0; i < list.size(); ++i) {
    std::vector<std::string> row = {list[i].name};
    row.insert(row.end(), cells[i].begin(), cells[i].end());
    table.row(row);
  }
  table.print(out);
  out << "UpdateRoutine is the routine alone; the host runs the element callbacks after it "
         "returns (below).\n\n";

  // Callbacks at representative values.
  out << "### Callbacks at representative values\n\n";
  // This table and the next are filled in the same loop, so that each case loads its module once.
  // They are printed after the loop, one below the other; a failure in any case therefore leaves
  // both unprinted.
  Table values({"module", "callback", "input", "value", "result", "text", "host calls", "counted",
                "guest"},
               "   rr  rr");
  // Callbacks at the worst value found.
  Table worst({"module", "callback", "values tried", "worst value", "guest", "counted",
               "host calls", "traced copy", "most runs of one instruction"},
              "  rrrr rr");
  for (const CallbackCase& c : callback_cases(options)) {
    auto module = load_installed(options, c.module);
    const CallbackSite site = find_site(*module, c);
    const std::string what = c.module + ": " + c.name;
    // All values of a case run on one module, so guest state carries over from one call to the
    // next. prepare_call comes before each call and stays outside the count.
    for (double v : c.representative) {
      const auto args = prepare_call(*module, c, site, v);
      double result = 0;
      const Count n = count_call(module->machine(), site.address, args, guest::Returns::kDouble,
                                 what, &result);
      std::string text = "-";
      // A text buffer address of 0 marks a callback without text, shown as a dash. The buffer is
      // read before the next value is tried, as that call may overwrite it.
      if (site.text_buffer)
        text = "\"" + must(module->machine().read_cstring(site.text_buffer, 64), what) + "\"";
      values.row({c.module, c.name, c.input, value_text(v), value_text(result), text,
                  n.calls_text(), grouped(n.counted), grouped(n.guest(per_stub))});
    }

    const auto tried = candidates(c);
    double worst_value = tried.front();
    Count worst_count;
    for (double v : tried) {
      const auto args = prepare_call(*module, c, site, v);
      const Count n = count_call(module->machine(), site.address, args, guest::Returns::kDouble,
                                 what);
      // Compares guest counts, so a value does not win through stub instructions: at 2 per stub,
      // 50 counted with three host calls is 44 and loses to 48 with none. The test for 0 takes the
      // first value tried whatever its count.
      if (n.guest(per_stub) > worst_count.guest(per_stub) || worst_count.counted == 0) {
        worst_count = n;
        worst_value = v;
      }
    }
    // The same call on a traced copy of the guest: no instruction may run
    // twice (no loop), and the copy must count what the machine counted.
    const auto args = prepare_call(*module, c, site, worst_value);
    // The copy takes the guest's memory as it stands now, so it must come after the prepare_call
    // above: the search left the machine set for the last value tried, not the worst one.
    auto traced = must(BareGuest::copy_of(module->machine(), BareGuest::Hook::kTrace), what + ": traced copy");
    if (!traced->call(site.address, args)) throw Failure(what + ": the traced copy did not return");
    worst.row({c.module, c.name, grouped(tried.size()), value_text(worst_value),
               grouped(worst_count.guest(per_stub)), grouped(worst_count.counted),
               worst_count.calls_text(), grouped(traced->traced_instructions()),
               std::to_string(traced->most_runs_of_one_address())});
  }
  values.print(out);
  out << "### Callbacks at the worst value found\n\n"
      << "Every representative value, special values (±0, ±0.25, ±0.5, ±1, NaN, ±infinity, "
         "the largest and smallest doubles) and 2001 evenly spaced values over a range wider "
         "than the gauge shows; the highest guest count is the worst. The worst call is then "
         "run again on a traced copy of the guest (the bare engine of section 3 with a code "
         "hook over all memory): \"traced copy\" is what it counted, stubs included, and "
         "\"most runs of one instruction\" 1 means no instruction ran twice, so the callback "
         "has no loop. The copy's host stubs do nothing, so a callback that reads back what "
         "the host wrote (tarnok's looked-up variable) may take a shorter path there.\n\n";
  worst.print(out);
}

}  // namespace bench
