#include "check/check.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "check/trial.h"
#include "common/file.h"
#include "coverage/recording.h"
#include "coverage/record.h"
#include "gaugehost/symbols.h"
#include "guest/pentium.h"
#include "pe/pe_format.h"
#include "framework/layout.h"

namespace check {

namespace {

using gaugehost::Module;
using gaugehost::Routine;

// Keeps what every module the check loads executed, and hands each record on
// to the process's own recorder when there is one.
class Collector : public coverage::Observer {
 public:
  void executed(coverage::ModuleRecord record) override {
    if (auto process = coverage::from_environment()) process->executed(record);
    std::lock_guard lock(mutex_);
    coverage::merge(records_, std::move(record));
  }
  std::vector<guest::ByteRun> runs() {
    std::lock_guard lock(mutex_);
    std::vector<guest::ByteRun> all;
    for (const auto& r : records_) all.insert(all.end(), r.runs.begin(), r.runs.end());
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<coverage::ModuleRecord> records_;
};

// A check under way: the outcome it will add to the report.
struct Checking {
  Outcome outcome;
  Checking(std::string name, std::string group) {
    outcome.name = std::move(name);
    outcome.group = std::move(group);
  }
  void fail(std::string where, std::string what, std::optional<common::GuestFault> fault = {}) {
    outcome.problems.push_back({std::move(where), std::move(what), std::move(fault)});
  }
  void fail(std::string where, const common::Error& error) {
    fail(std::move(where), error.message, error.fault);
  }
  // Adds a problem unless holds; returns holds.
  bool expect(bool holds, std::string where, std::string what) {
    if (!holds) fail(std::move(where), std::move(what));
    return holds;
  }
};

struct Context {
  std::string path;
  std::string file;  // the file's name, "zunep.gau"
  const Options* options;
  gaugehost::LoadOptions load;

  common::Result<std::unique_ptr<Module>> open(gaugehost::LoadOptions changed) const {
    return Module::load(path, changed);
  }
  common::Result<std::unique_ptr<Module>> open() const { return open(load); }
};

bool in_code(const Module& m, uint32_t address) {
  for (const pe::SectionHeader& s : m.image().sections) {
    const uint32_t start = m.load_base() + s.virtual_address;
    if ((s.characteristics & pe::format::kSectionExecute) && address >= start &&
        address - start < s.virtual_size)
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The file
// ---------------------------------------------------------------------------

Outcome exports(const Context& ctx, Module& m) {
  Checking c("exports", "file");
  const pe::PeImage& image = m.image();
  std::set<std::string> names;
  for (const pe::ExportedSymbol& e : image.exports) {
    names.insert(e.name);
    c.expect(!in_code(m, m.load_base() + e.rva), e.name, "is in code; it must be a data record");
  }
  c.expect(names == std::set<std::string>{"ImportTable", "Linkage"} && image.exports.size() == 2,
           "export table", [&] {
             std::string list;
             for (const auto& e : image.exports) list += (list.empty() ? "" : ", ") + e.name;
             return "exports " + (list.empty() ? std::string("nothing") : list) +
                    "; a gauge exports exactly ImportTable and Linkage, by name";
           }());
  c.expect(image.export_name == ctx.file, "export table",
           "names the library \"" + image.export_name + "\", not its file name \"" + ctx.file + "\"");
  std::string imports;
  for (const pe::ImportedFunction& f : image.imports)
    imports += (imports.empty() ? "" : ", ") + f.dll + "!" + f.name;
  c.outcome.note = imports.empty() ? "imports nothing" : "imports " + imports;
  return c.outcome;
}

Outcome version(const Context& ctx, Module& m) {
  Checking c("version", "file");
  int resources = 0;
  for (const pe::ResourceEntry& r : m.image().resources) {
    c.expect(r.language == 0x0409, "resource " + std::to_string(r.id),
             "language " + common::hex(r.language) + ", not 0x409 (U.S. English)");
    if (r.type == pe::kResourceVersion) {
      ++resources;
      c.expect(r.id == 1, "version resource", "numbered " + std::to_string(r.id) + ", not 1");
    }
  }
  c.expect(resources <= 1, "version resource", std::to_string(resources) + " of them; one is allowed");
  if (!m.version()) {
    c.fail("version resource", "missing (or unreadable)");
    return c.outcome;
  }
  const pe::VersionInfo& v = *m.version();
  auto field = [&](const char* name, uint32_t got, uint32_t want) {
    c.expect(got == want, "version resource",
             std::string(name) + " is " + common::hex(got) + ", not " + common::hex(want));
  };
  field("file flags mask", v.file_flags_mask, 0x3F);
  field("file flags", v.file_flags, 0);
  field("file OS", v.file_os, 0x00010004);
  field("file type", v.file_type, 1);
  field("file subtype", v.file_subtype, 0);
  c.expect(v.string_block == "040904b0", "version resource",
           "string block \"" + v.string_block + "\", not \"040904b0\"");
  c.expect(v.translations == std::vector<std::pair<uint16_t, uint16_t>>{{0x0409, 0x04B0}},
           "version resource", "translation is not 0x0409, 0x04B0 alone");
  auto text = [&](const char* key, const std::optional<std::string>& want) {
    const std::string* got = v.find(key);
    if (!c.expect(got != nullptr, "version resource", std::string("no ") + key)) return;
    if (want) {
      c.expect(*got == *want, "version resource",
               std::string(key) + " is \"" + *got + "\", not \"" + *want + "\"");
    } else {
      c.expect(!got->empty(), "version resource", std::string(key) + " is empty");
    }
  };
  text("CompanyName", std::nullopt);
  text("FileDescription", std::string("Flight Simulator 98 Gauge"));
  text("ProductName", std::filesystem::path(ctx.file).stem().string());
  c.outcome.note = "version " + std::to_string(v.file_version_ms >> 16) + "." +
                   std::to_string(v.file_version_ms & 0xFFFF) + "." +
                   std::to_string(v.file_version_ls >> 16) + "." +
                   std::to_string(v.file_version_ls & 0xFFFF);
  return c.outcome;
}

// What one refresh left, to hold against a refresh of the same module at
// another base: each element's text, state and callback results, by bits.
std::vector<std::string> outcome_of(Module& m) {
  std::vector<std::string> out;
  for (const gaugehost::ElementState& e : m.elements()) {
    std::string s;
    if (const auto* text = std::get_if<gaugehost::Text>(&e.element)) s += "text \"" + text->state.text + "\"";
    if (const auto* icon = std::get_if<gaugehost::Icon>(&e.element))
      s += "state " + std::to_string(icon->state.state);
    for (const gaugehost::ElementCallback& cb : gaugehost::callbacks_of(e.element))
      s += std::string(" ") + gaugehost::role_name(cb.role) + " " +
           common::hex(std::bit_cast<uint64_t>(cb.result));
    out.push_back(s);
  }
  return out;
}

Outcome relocation(const Context& ctx, Module& m) {
  Checking c("relocation", "file");
  const uint32_t preferred = m.image().image_base;
  if (!c.expect(!m.image().relocations.empty(), "relocation table",
                "none: the module can load only at its preferred base " + common::hex(preferred)))
    return c.outcome;
  // The other base lies 512 MiB above the preferred one, or below it for a
  // base in the upper half.
  constexpr uint32_t kBaseDistance = 0x20000000;
  const uint32_t other = preferred < 2 * kBaseDistance ? preferred + kBaseDistance : preferred - kBaseDistance;
  c.outcome.note = "loaded at " + common::hex(other) + " beside " + common::hex(preferred);
  gaugehost::LoadOptions options = ctx.load;
  options.load_base = other;
  auto moved = ctx.open(options);
  if (!moved) {
    c.fail("at " + common::hex(other), moved.error());
    return c.outcome;
  }
  auto there = ctx.open();
  if (!there) {
    c.fail("at " + common::hex(preferred), there.error());
    return c.outcome;
  }
  // The same refreshes at both bases: every variable the gauge reads at 0,
  // then at a value with a fraction. A gauge that does not refresh at its
  // preferred base is the other checks' finding, not this one's.
  auto refresh = [](Module& each, double value) -> common::Status {
    if (each.installed())
      for (const gaugehost::VariableUse& u : each.variable_uses()) each.set_variable(u.id, value);
    HOST_TRY(each.refresh());
    for (const gaugehost::VariableUse& u : each.variable_uses()) each.set_variable(u.id, value);
    return each.refresh();
  };
  for (double value : {0.0, 1234.5}) {
    if (!refresh(*there.value(), value)) {
      c.outcome.note += "; the gauge does not refresh at its preferred base";
      return c.outcome;
    }
    if (auto done = refresh(*moved.value(), value); !done) {
      c.fail("at " + common::hex(other), done.error());
      return c.outcome;
    }
    const auto a = outcome_of(*there.value()), b = outcome_of(*moved.value());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      c.expect(a[i] == b[i], "element " + std::to_string(i),
               "at " + common::hex(other) + ": " + b[i] + "; at " + common::hex(preferred) + ": " + a[i]);
    c.expect(a.size() == b.size(), "element tree", "differs in size between the two bases");
  }
  return c.outcome;
}

// ---------------------------------------------------------------------------
// The records
// ---------------------------------------------------------------------------

Outcome header(Module& m) {
  Checking c("header", "records");
  auto read = gaugehost::read_linkage(m.machine(), m.linkage_address());
  if (!read) {
    c.fail("Linkage", read.error());
    return c.outcome;
  }
  const gaugehost::LinkageRecord& linkage = read.value();
  c.expect(linkage.module_id == layout::kModuleId, "Linkage",
           "module id " + common::hex(linkage.module_id) + ", not " + common::hex(layout::kModuleId));
  c.expect(in_code(m, linkage.module_init), "Linkage", "module_init does not point into code");
  c.expect(in_code(m, linkage.module_deinit), "Linkage", "module_deinit does not point into code");
  for (uint32_t offset : linkage.reserved_nonzero)
    c.fail("Linkage", "reserved word at " + std::to_string(offset) + " is not 0");
  c.expect(std::all_of(std::begin(linkage.gauge_headers) + 1, std::end(linkage.gauge_headers),
                       [](uint32_t h) { return h == 0; }),
           "Linkage", "lists more than one gauge header");
  const gaugehost::GaugeHeaderRecord& h = m.header();
  c.expect(h.version == layout::kGaugeHeaderVersion, "GaugeHeader",
           "version " + std::to_string(h.version) + ", not " + std::to_string(layout::kGaugeHeaderVersion));
  c.expect(h.host_value == layout::kGaugeHostValue, "GaugeHeader",
           "host value " + std::to_string(h.host_value) + ", not " + std::to_string(layout::kGaugeHostValue));
  c.expect(!h.name.empty(), "GaugeHeader", "the gauge has no name");
  c.expect(h.reserved_nonzero.empty(), "GaugeHeader", "a reserved word is not 0");
  c.expect(h.element_list.size() == 1, "GaugeHeader", "its element list is not the root alone, then null");
  for (uint32_t i = 0; i < gaugehost::kRoutineCount; ++i)
    c.expect(in_code(m, h.routines[i]), "GaugeHeader",
             std::string(gaugehost::kRoutineNames[i]) + " does not point into code");
  c.outcome.note = "gauge \"" + h.name + "\"";
  return c.outcome;
}

// The size an element covers: a text's box, else its picture's.
std::optional<std::pair<int32_t, int32_t>> size_of(const Module& m, const gaugehost::Element& e) {
  if (const auto* text = std::get_if<gaugehost::Text>(&e)) return std::pair{text->box_width, text->box_height};
  const std::vector<gaugehost::ElementPicture> needed = gaugehost::pictures_of(e);
  const pe::Bitmap* picture = needed.empty() ? nullptr : gaugehost::find_picture(m.pictures(), needed.front().id);
  if (!picture) return std::nullopt;
  return std::pair{picture->width, picture->rows()};
}

Outcome tree(Module& m) {
  Checking c("tree", "records");
  auto tree = gaugehost::read_tree(m.machine(), m.header().root);
  if (!tree) {
    c.fail("element tree", tree.error());
    return c.outcome;
  }
  if (!c.expect(!tree->empty(), "element tree", "empty")) return c.outcome;
  const gaugehost::ElementHeaderRecord& root = gaugehost::header_of(tree->front());
  c.expect(root.kind == layout::kStaticImage && root.resource_id == layout::kBackgroundPicture &&
               (root.position_x | root.position_y) == 0,
           "element 0", "the root must be the background: a static image of picture 4096 at 0, 0");
  const auto background = size_of(m, tree->front());
  for (size_t i = 0; i < tree->size(); ++i) {
    const gaugehost::Element& element = tree.value()[i];
    const gaugehost::ElementHeaderRecord& e = gaugehost::header_of(element);
    const std::string where = "element " + std::to_string(i) + " (" + gaugehost::kind_name(e.kind) + ")";
    c.expect(e.children == 0 || i == 0, where, "has children; only the root may");
    c.expect(e.kind == layout::kSprite || (e.origin_x | e.origin_y) == 0, where,
             "has an origin offset; only a sprite may");
    c.expect(e.gauge == m.header().address, where, "does not point at the gauge header");
    c.expect(e.reserved_nonzero.empty(), where, "a reserved word is not 0");
    const auto size = size_of(m, element);
    if (background && size) {
      c.expect(e.position_x >= 0 && e.position_y >= 0 &&
                   e.position_x + size->first <= background->first &&
                   e.position_y + size->second <= background->second,
               where,
               std::to_string(size->first) + " x " + std::to_string(size->second) + " at " +
                   std::to_string(e.position_x) + ", " + std::to_string(e.position_y) +
                   " is not inside the background (" + std::to_string(background->first) + " x " +
                   std::to_string(background->second) + ")");
    }
    // As loaded, before any routine, the host's fields are zero.
    c.expect(gaugehost::host_fields_clear_of(element), where, "a field the host fills is not 0 as shipped");
  }
  c.outcome.note = std::to_string(tree->size()) + " elements";
  return c.outcome;
}

Outcome pictures(Module& m) {
  Checking c("pictures", "records");
  auto tree = gaugehost::read_tree(m.machine(), m.header().root);
  if (!tree) {
    c.fail("element tree", tree.error());
    return c.outcome;
  }
  std::set<int64_t> bitmaps;
  for (const pe::ResourceEntry& r : m.image().resources)
    if (r.type == pe::kResourceBitmap) bitmaps.insert(r.id);
  int needed = 0;
  for (size_t i = 0; i < tree->size(); ++i) {
    const gaugehost::Element& element = tree.value()[i];
    const gaugehost::ElementHeaderRecord& e = gaugehost::header_of(element);
    const std::string where = "element " + std::to_string(i) + " (" + gaugehost::kind_name(e.kind) + ")";
    for (const gaugehost::ElementPicture& p : gaugehost::pictures_of(element)) {
      ++needed;
      if (gaugehost::find_picture(m.pictures(), p.id)) continue;
      c.fail(where, p.what + " needs picture " + std::to_string(p.id) + ", which the module " +
                        (bitmaps.count(p.id) ? "holds in a form the host cannot read" : "lacks"));
    }
  }
  c.outcome.note = std::to_string(needed) + " needed, " + std::to_string(m.pictures().size()) + " held";
  return c.outcome;
}

Outcome routines(const Context& ctx, Module& m) {
  Checking c("routines", "records");
  // The entry point, for every reason, and the module routines.
  gaugehost::LoadOptions bare = ctx.load;
  bare.attach = false;
  if (auto fresh = ctx.open(bare); !fresh) {
    c.fail("load", fresh.error());
  } else {
    for (uint32_t reason : {1u, 2u, 3u, 0u}) {
      auto r = fresh.value()->entry_point(reason);
      if (!r) c.fail("entry point, reason " + std::to_string(reason), r.error());
      else c.expect(r.value() == 1, "entry point, reason " + std::to_string(reason),
                    "returned " + std::to_string(r.value()) + ", not 1");
    }
    if (auto r = fresh.value()->module_init(); !r) c.fail("module_init", r.error());
    if (auto r = fresh.value()->module_deinit(); !r) c.fail("module_deinit", r.error());
    c.expect(fresh.value()->trace().empty(), "entry point", "called a host service");
  }
  // Until the host fills ImportTable, no routine calls anything.
  if (auto fresh = ctx.open(); !fresh) {
    c.fail("load", fresh.error());
  } else {
    Module& f = *fresh.value();
    if (auto w = f.machine().write_u32(f.import_table_address() + layout::ImportTable::services, 0); !w) {
      c.fail("ImportTable", w.error());
    } else {
      for (Routine r : {Routine::kQuery, Routine::kInstall, Routine::kInitialize, Routine::kUpdate,
                        Routine::kGenerate, Routine::kDraw, Routine::kKill}) {
        auto result = f.call_routine(r, 7);
        const std::string where = std::string(gaugehost::routine_name(r)) + " before ImportTable is filled";
        if (!result) c.fail(where, result.error());
        else c.expect(result.value() == 0, where, "returned " + common::hex(result.value()) + ", not 0");
      }
      c.expect(f.trace().empty(), "before ImportTable is filled", "a routine called the host");
    }
  }
  // QueryRoutine forwards the root and returns what its service returned.
  m.clear_trace();
  auto query = m.call_routine(Routine::kQuery);
  if (!query) {
    c.fail("QueryRoutine", query.error());
  } else if (c.expect(m.trace().size() == 1 && m.trace()[0].slot == layout::kQueryElements,
                      "QueryRoutine", "did not make exactly one QueryElements call")) {
    c.expect(m.trace()[0].args == std::vector<uint32_t>{m.header().root}, "QueryRoutine",
             "did not hand over the root");
    c.expect(query.value() == m.trace()[0].result, "QueryRoutine",
             "did not return what QueryElements returned");
  }
  m.clear_trace();
  return c.outcome;
}

// Install and kill with their mouse calls, and the list, record by record.
Outcome mouse(Module& m) {
  Checking c("mouse", "records");
  const uint32_t header = m.header().address, root = m.header().root;
  m.clear_trace();
  if (auto r = m.call_routine(Routine::kInstall, 0x55); !r) {
    c.fail("InstallRoutine", r.error());
    return c.outcome;
  }
  const std::vector<gaugehost::ServiceCall> install = m.trace();
  m.clear_trace();
  if (auto r = m.call_routine(Routine::kKill); !r) {
    c.fail("KillRoutine", r.error());
    return c.outcome;
  }
  const std::vector<gaugehost::ServiceCall> kill = m.trace();
  m.clear_trace();
  auto slots = [](const std::vector<gaugehost::ServiceCall>& calls) {
    std::vector<uint32_t> s;
    for (const auto& call : calls) s.push_back(call.slot);
    return s;
  };
  if (install.size() == 1) {
    c.expect(slots(install) == std::vector<uint32_t>{layout::kInstallElements} &&
                 install[0].args == std::vector<uint32_t>{root, 0x55},
             "InstallRoutine", "does not hand the root and its argument to InstallElements");
    c.expect(slots(kill) == std::vector<uint32_t>{layout::kKillElements}, "KillRoutine",
             "a gauge without a mouse list calls KillElements alone");
    c.outcome.note = "no mouse list";
    return c.outcome;
  }
  if (!c.expect(slots(install) == std::vector<uint32_t>{layout::kInstallElements,
                                                        layout::kInstallMouseRects,
                                                        layout::kRegisterMouseRects},
                "InstallRoutine",
                "calls other than InstallElements alone, or InstallElements, InstallMouseRects "
                "and RegisterMouseRects"))
    return c.outcome;
  const uint32_t list = install[1].args.at(0);
  c.expect(install[0].args == std::vector<uint32_t>{root, 0x55}, "InstallRoutine",
           "does not hand the root and its argument to InstallElements");
  c.expect(install[1].args == std::vector<uint32_t>{list, header, m.image_word() + 4},
           "InstallRoutine", "InstallMouseRects arguments are not the list, the header and the image word + 4");
  c.expect(install[2].args == std::vector<uint32_t>{list, header}, "InstallRoutine",
           "RegisterMouseRects arguments are not the list and the header");
  c.expect(slots(kill) == std::vector<uint32_t>{layout::kUnregisterMouseRects, layout::kKillElements} &&
               kill[0].args == std::vector<uint32_t>{list, header} &&
               kill[1].args == std::vector<uint32_t>{root},
           "KillRoutine", "does not unregister the list, then kill the root's elements");

  // The list as the host read it at InstallMouseRects (its reader refuses
  // a list whose parents do not nest or that has no end within its cap, and
  // the install above then fails): here, what each record holds.
  const std::vector<gaugehost::MouseRectRecord>& records = m.mouse_list();
  for (size_t i = 0; i < records.size(); ++i) {
    const gaugehost::MouseRectRecord& r = records[i];
    const std::string where = "mouse record " + std::to_string(i + 1);
    const bool box_zero = (r.x | r.y | r.width | r.height) == 0;
    c.expect((r.reserved[0] | r.reserved[1]) == 0, where, "a reserved word is not 0");
    if (i == 0)
      c.expect(box_zero, where, "the outermost parent's box must be 0, 0, 0, 0");
    else
      c.expect(r.help_id == 0, where,
               "help number " + common::hex(r.help_id) + " on a record other than the outermost parent");
    switch (r.type) {
      case layout::kMouseParent:
        c.expect(r.cursor == -1 && (r.trigger_flags | r.event_id) == 0, where,
                 "a parent carries cursor -1 and no flags or event");
        break;
      case layout::kMouseChild:
        c.expect(r.cursor >= 0, where, "a child's cursor is " + std::to_string(r.cursor));
        c.expect(r.trigger_flags != 0 && r.event_id != 0, where, "a child without trigger flags or an event");
        break;
      case layout::kMouseEndOfParent:
      case layout::kMouseEndOfList:
        c.expect(r.cursor == -1 && box_zero && (r.help_id | r.trigger_flags | r.event_id) == 0, where,
                 "an end record holds cursor -1 and 0 elsewhere");
        if (r.type == layout::kMouseEndOfList)
          c.expect(i > 0 && records[i - 1].type == layout::kMouseEndOfParent, where,
                   "the end of the list does not follow the outermost parent's close");
        break;
      default:
        c.fail(where, "type " + std::to_string(r.type) + " is no mouse record type");
    }
  }
  c.outcome.note = std::to_string(records.size()) + " records";
  return c.outcome;
}

// ---------------------------------------------------------------------------
// The callbacks
// ---------------------------------------------------------------------------

// The most problems shown by their input for one callback under one control
// word; the rest are counted.
constexpr size_t kShownPerWord = 3;

// Every callback of the tree as an installed copy of the module reads it.
std::vector<Outcome> callbacks(const Context& ctx, const std::string& debug_copy) {
  std::vector<Outcome> out;
  auto loaded = ctx.open();
  if (!loaded) {
    Checking c("callbacks", "callbacks");
    c.fail("load", loaded.error());
    out.push_back(c.outcome);
    return out;
  }
  Module& installed = *loaded.value();
  if (auto r = installed.call_routine(Routine::kInstall, 0); !r) {
    Checking c("callbacks", "callbacks");
    c.fail("InstallRoutine", r.error());
    out.push_back(c.outcome);
    return out;
  }
  auto planned = check::plan_module(installed, ctx.file, ctx.options->gauge);
  if (!planned) {
    Checking c("callbacks", "callbacks");
    c.fail("gauge.json", planned.error());
    out.push_back(c.outcome);
    return out;
  }
  const std::string dir = std::filesystem::path(ctx.path).parent_path().string();
  for (check::Callback& cb : planned.value()) {
    // Without gauge.json, a debug copy names the callback by its function.
    std::string name = cb.name;
    if (!ctx.options->gauge && !debug_copy.empty()) {
      for (const gaugehost::ElementCallback& e : gaugehost::callbacks_of(installed.elements()[cb.element].element)) {
        if (e.role != cb.role || !e.callback) continue;
        const uint32_t linked = e.callback - installed.load_base() + installed.image().image_base;
        if (auto place = gaugehost::source_place(debug_copy, linked)) {
          const std::string& p = place.value();
          name = p.substr(0, p.find(' ')) + " (" + cb.name + ")";
        }
      }
    }
    cb.bounds.insert(cb.bounds.end(), ctx.options->edges.begin(), ctx.options->edges.end());
    if (const gaugedata::GaugeData* g = ctx.options->gauge) {
      for (uint32_t id : cb.variables)
        if (const gaugedata::Variable* v = g->find(id)) cb.bounds.insert(cb.bounds.end(), {v->min, v->max});
      for (const gaugedata::CallbackData& d : g->callbacks)
        if (d.name == cb.name) cb.bounds.insert(cb.bounds.end(), d.representative.begin(), d.representative.end());
    }
    if (ctx.options->progress) ctx.options->progress(name);
    Checking c("callback " + name, "callbacks");
    std::vector<check::Runner> runners;
    for (const check::ControlWord& control : check::kControlWords) {
      auto runner = check::Runner::open(dir.empty() ? "." : dir, cb, control.word, ctx.load);
      if (!runner) {
        c.fail(std::string("under ") + control.name, runner.error());
        break;
      }
      runners.push_back(std::move(runner).value());
    }
    if (runners.size() == std::size(check::kControlWords)) {
      std::vector<check::Tally> tallies(runners.size());
      const std::vector<check::Input> table = check::value_table(cb);
      for (const check::Input& in : table) check::run_under_every_word(runners, tallies, in);
      for (uint64_t n = 0; n < ctx.options->values; ++n)
        check::run_under_every_word(runners, tallies, check::random_input(cb, ctx.options->seed, n));
      // Each distinct problem once, at its first input; then what each word
      // counted, words that counted the same said together.
      std::set<std::string> said;
      std::vector<std::pair<std::string, std::string>> counted;  // counts, words
      for (size_t i = 0; i < tallies.size(); ++i) {
        const check::Tally& t = tallies[i];
        const std::string word = check::kControlWords[i].name;
        size_t shown = 0;
        for (const check::Mismatch& mm : t.first)
          if (shown < kShownPerWord && said.insert(mm.what).second) {
            c.fail("under " + word + ", " + check::describe(cb, mm.input), mm.what, mm.fault);
            ++shown;
          }
        if (t.problems() == 0) continue;
        std::string counts;
        auto add = [&](uint64_t n, const std::string& what) {
          if (n) counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
        };
        add(t.overruns, "overruns");
        add(t.faults, "faults");
        add(t.wrong_text, "wrong texts");
        add(t.wrong_number, "wrong results");
        add(t.bad_state, "states out of range");
        add(t.differs, "outcomes other than under " + std::string(check::kControlWords[0].name));
        counts += " in " + std::to_string(t.values) + " values";
        auto same = std::find_if(counted.begin(), counted.end(),
                                 [&](const auto& e) { return e.first == counts; });
        if (same == counted.end()) counted.push_back({counts, word});
        else same->second += ", " + word;
      }
      for (const auto& [counts, words] : counted) c.fail("under " + words, counts);
      c.outcome.note = std::to_string(runners.size()) + " control words x " +
                       std::to_string(table.size() + ctx.options->values) + " values" +
                       (cb.has_rule() ? ", against its rule" : "");
    }
    out.push_back(c.outcome);
  }
  if (planned->empty()) {
    Checking c("callbacks", "callbacks");
    c.outcome.note = "the gauge has no callback";
    out.push_back(c.outcome);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Coverage
// ---------------------------------------------------------------------------

Coverage coverage_of(const pe::PeImage& image, std::span<const uint8_t> file,
                     const std::vector<guest::ByteRun>& runs, const std::string& debug_copy) {
  Coverage out;
  auto decoder = guest::PentiumCheck::create();
  if (!decoder) return out;
  auto mapped = pe::map_image(image, file, image.image_base);
  if (!mapped) return out;
  auto ran = [&](uint32_t rva) {
    for (const guest::ByteRun& r : runs)
      if (rva >= r.address && rva - r.address < r.size) return true;
    return false;
  };
  struct Code {
    uint32_t rva;
    bool executed;
  };
  std::vector<Code> code;
  for (const pe::SectionHeader& s : image.sections) {
    if (!(s.characteristics & pe::format::kSectionExecute)) continue;
    const uint32_t size = std::min<uint32_t>(s.virtual_size, static_cast<uint32_t>(mapped->size() - s.virtual_address));
    const std::span<const uint8_t> bytes(mapped->data() + s.virtual_address, size);
    for (const guest::DecodedInstruction& d : decoder->decode(bytes, s.virtual_address, size))
      code.push_back({d.address, ran(d.address)});
  }
  std::vector<uint32_t> linked;
  for (const Code& c : code) linked.push_back(image.image_base + c.rva);
  std::vector<gaugehost::SourceLine> lines;
  if (!debug_copy.empty()) {
    if (auto got = gaugehost::source_lines(debug_copy, linked); got && got->size() == code.size()) {
      lines = std::move(got).value();
      out.debug_copy = debug_copy;
    }
  }
  if (lines.empty()) {
    // Every instruction of the executable sections, padding included.
    for (const Code& c : code) {
      ++out.instructions;
      out.executed += c.executed;
    }
    return out;
  }
  std::map<std::string, FunctionCoverage> functions;
  std::map<std::string, std::map<std::string, bool>> line_ran;  // function -> "file:line" -> any ran
  for (size_t i = 0; i < code.size(); ++i) {
    const gaugehost::SourceLine& l = lines[i];
    if (l.function.empty() || l.line == 0) continue;  // no source: padding, or the toolchain's own
    ++out.instructions;
    out.executed += code[i].executed;
    FunctionCoverage& f = functions[l.function];
    f.function = l.function;
    if (f.file.empty()) f.file = l.function_file;
    ++f.instructions;
    f.executed += code[i].executed;
    const std::string where = std::filesystem::path(l.file).filename().string() + ":" + std::to_string(l.line);
    line_ran[l.function][where] |= code[i].executed;
  }
  for (auto& [name, f] : functions) {
    for (const auto& [where, any] : line_ran[name])
      if (!any) f.lines_not_run.push_back(where);
    out.functions.push_back(std::move(f));
  }
  return out;
}

}  // namespace

bool Report::passed() const { return failures() == 0; }

size_t Report::failures() const {
  size_t n = 0;
  for (const Outcome& o : checks) n += !o.passed();
  return n;
}

std::vector<std::string> control_word_names() {
  std::vector<std::string> names;
  for (const check::ControlWord& c : check::kControlWords) names.push_back(c.name);
  return names;
}

Report check_module(const std::string& path, const Options& options) {
  Report report;
  report.file = path;
  auto collector = std::make_shared<Collector>();
  Context ctx;
  ctx.path = path;
  ctx.file = std::filesystem::path(path).filename().string();
  ctx.options = &options;
  ctx.load.budget = options.budget;
  ctx.load.coverage = collector;
  ctx.load.debug_copy = options.debug_copy;
  const std::string debug_copy = options.debug_copy ? *options.debug_copy
                                                    : gaugehost::debug_copy_beside(path).value_or("");

  // The checks after the load, by group, for a module that does not load.
  const std::pair<const char*, const char*> later[] = {
      {"exports", "file"},     {"version", "file"},    {"relocation", "file"},
      {"header", "records"},   {"tree", "records"},    {"pictures", "records"},
      {"routines", "records"}, {"mouse", "records"},   {"callbacks", "callbacks"}};
  std::vector<uint8_t> bytes;
  {
    auto loaded = ctx.open();
    Checking load("load", "file");
    if (!loaded) {
      load.fail("", loaded.error());
      report.checks.push_back(load.outcome);
      for (const auto& [name, group] : later)
        report.checks.push_back({name, group, false, {}, "not run: the module did not load"});
      return report;
    }
    Module& m = *loaded.value();
    auto wanted = [&](const char* name) {
      return options.only.empty() ||
             std::find(options.only.begin(), options.only.end(), name) != options.only.end();
    };
    if (wanted("load")) report.checks.push_back(load.outcome);
    if (wanted("exports")) report.checks.push_back(exports(ctx, m));
    if (wanted("version")) report.checks.push_back(version(ctx, m));
    if (wanted("relocation")) report.checks.push_back(relocation(ctx, m));
    if (wanted("header")) report.checks.push_back(header(m));
    if (wanted("tree")) report.checks.push_back(tree(m));
    if (wanted("pictures")) report.checks.push_back(pictures(m));
    if (wanted("routines")) report.checks.push_back(routines(ctx, m));
    if (wanted("mouse")) report.checks.push_back(mouse(m));
    if (wanted("callbacks"))
      for (Outcome& o : callbacks(ctx, debug_copy)) report.checks.push_back(std::move(o));
    if (!options.only.empty()) return report;
    if (auto file = common::read_regular_file(path, gaugehost::kMaxModuleFile)) bytes = std::move(file).value();
    // Every other module is gone; dropping m hands its record to the
    // collector, which then holds the whole run.
    const pe::PeImage image = m.image();
    loaded = common::make_error("");
    report.coverage = coverage_of(image, bytes, collector->runs(), debug_copy);
  }
  return report;
}

}  // namespace check
