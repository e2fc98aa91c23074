// gaugebench --loop: one kind of call of one callback, many times over and
// untimed, for a profiler to watch (perf record, valgrind --tool=callgrind).
// The figures come from the profiler; this prints only what it ran.
#include "bare_guest.h"
#include "report.h"

namespace bench {

int run_loop(const Options& options, const LoopOptions& loop) {
  for (const CallbackCase& c : callback_cases(options)) {
    if (c.module + ":" + c.name != loop.callback && c.name != loop.callback) continue;
    auto module = load_installed(options, c.module);
    const CallbackSite site = find_site(*module, c);
    const std::vector<uint32_t> args = prepare_call(*module, c, site, c.speed_value);
    guest::Machine& machine = module->machine();
    std::unique_ptr<BareGuest> bare;
    if (loop.path == "bare" || loop.path == "counting")
      bare = must(BareGuest::copy_of(machine, loop.path == "bare" ? BareGuest::Hook::kNone
                                                                  : BareGuest::Hook::kCount),
                  c.module + ": bare copy");
    for (uint64_t i = 0; i < loop.calls; ++i) {
      if (bare) {
        if (!bare->call(site.address, args)) throw Failure(c.name + " did not return");
      } else if (loop.path == "machine") {
        auto r = machine.call(site.address, args, guest::Returns::kDouble, "profiling");
        if (!r) throw Failure(c.name + ": " + r.error().message);
      } else if (loop.path == "element") {
        if (auto r = module->update_element(c.element); !r)
          throw Failure(c.name + ": " + r.error().message);
      } else {
        throw Failure("--loop-path is one of bare, counting, machine, element");
      }
    }
    std::cout << c.module << ": " << c.name << ", " << loop.calls << " calls (" << loop.path
              << ")\n";
    return 0;
  }
  throw Failure("no callback named " + loop.callback);
}

}  // namespace bench
