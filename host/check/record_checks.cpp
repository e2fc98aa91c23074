// The records: Linkage and the gauge header, the element tree, the pictures,
// the routines and the mouse list, as the loader reads them.
#include "check/checks.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "framework/layout.h"
#include "gaugehost/records.h"

namespace check {

using gaugehost::Module;
using gaugehost::Routine;

namespace {

// The size an element covers: a text's box, else its picture's.
std::optional<std::pair<int32_t, int32_t>> size_of(const Module& m, const gaugehost::Element& e) {
  // A text is measured by its box even if it also needs pictures.
  if (const auto* text = std::get_if<gaugehost::Text>(&e)) return std::pair{text->box_width, text->box_height};
  // The first picture an element needs stands for its size. The result is empty when it needs none
  // or the module does not hold that one, and tree() then leaves out the bounds test for the
  // element.
  const std::vector<gaugehost::ElementPicture> needed = gaugehost::pictures_of(e);
  const pe::Bitmap* picture = needed.empty() ? nullptr : gaugehost::find_picture(m.pictures(), needed.front().id);
  if (!picture) return std::nullopt;
  return std::pair{picture->width, picture->rows()};
}

}  // namespace

// Reads Linkage afresh from the module's memory, while the gauge header is the one the loader
// already took. Only an unreadable Linkage ends the check early; other faults are gathered, so one
// run lists them all.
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
  // Each offset in the list is a reserved word found to be other than 0, and each becomes a
  // separate problem that names its place.
  for (uint32_t offset : linkage.reserved_nonzero)
    c.fail("Linkage", "reserved word at " + std::to_string(offset) + " is not 0");
  // The search starts at the second entry: the first is the place of the one header a gauge may
  // have, and the rest must be 0.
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
  // Each routine is tested by itself, so the problem names the one whose address lies outside the
  // executable sections.
  for (uint32_t i = 0; i < gaugehost::kRoutineCount; ++i)
    c.expect(in_code(m, h.routines[i]), "GaugeHeader",
             std::string(gaugehost::kRoutineNames[i]) + " does not point into code");
  c.outcome.note = "gauge \"" + h.name + "\"";
  return c.outcome;
}

// Needs m as it was loaded. The last test in the loop wants the host's fields still at 0, so this
// must come before any check that runs routines on the same module, as routines() and mouse() do.
Outcome tree(Module& m) {
  Checking c("tree", "records");
  auto tree = gaugehost::read_tree(m.machine(), m.header().root);
  if (!tree) {
    c.fail("element tree", tree.error());
    return c.outcome;
  }
  // Everything below starts from the first element, so an empty tree has to end the check here.
  if (!c.expect(!tree->empty(), "element tree", "empty")) return c.outcome;
  const gaugehost::ElementHeaderRecord& root = gaugehost::header_of(tree->front());
  // The OR of two coordinates is 0 only when both are 0, so one comparison covers x and y,
  // negative values included.
  c.expect(root.kind == layout::kStaticImage && root.resource_id == layout::kBackgroundPicture &&
               (root.position_x | root.position_y) == 0,
           "element 0", "the root must be the background: a static image of picture 4096 at 0, 0");
  // If the background's picture cannot be found this is empty, and no element is tested against
  // its bounds; pictures() reports the missing picture.
  const auto background = size_of(m, tree->front());
  for (size_t i = 0; i < tree->size(); ++i) {
    const gaugehost::Element& element = tree.value()[i];
    const gaugehost::ElementHeaderRecord& e = gaugehost::header_of(element);
    const std::string where = "element " + std::to_string(i) + " (" + gaugehost::kind_name(e.kind) + ")";
    // Keeps the tree one level deep: the root holds the other elements, and none of them holds any
    // of its own.
    c.expect(e.children == 0 || i == 0, where, "has children; only the root may");
    c.expect(e.kind == layout::kSprite || (e.origin_x | e.origin_y) == 0, where,
             "has an origin offset; only a sprite may");
    // The back pointer must be the address of this gauge's header, the root's included.
    c.expect(e.gauge == m.header().address, where, "does not point at the gauge header");
    c.expect(e.reserved_nonzero.empty(), where, "a reserved word is not 0");
    const auto size = size_of(m, element);
    if (background && size) {
      // An element may touch the right and bottom edges. On a background 200 wide, one 50 wide
      // fits at x 150, as 150 + 50 is 200, and fails at 151. The root passes through the same test
      // and fits itself exactly.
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

// Reads the tree again from memory and asks of each element which pictures it draws with, then
// looks each one up among those the loader could read.
Outcome pictures(Module& m) {
  Checking c("pictures", "records");
  auto tree = gaugehost::read_tree(m.machine(), m.header().root);
  if (!tree) {
    c.fail("element tree", tree.error());
    return c.outcome;
  }
  // These ids serve only to word the problem: a bitmap resource that is there but was not read is
  // told apart from one the module does not have.
  std::set<int64_t> bitmaps;
  for (const pe::ResourceEntry& r : m.image().resources)
    if (r.type == pe::kResourceBitmap) bitmaps.insert(r.id);
  int needed = 0;
  for (size_t i = 0; i < tree->size(); ++i) {
    const gaugehost::Element& element = tree.value()[i];
    const gaugehost::ElementHeaderRecord& e = gaugehost::header_of(element);
    const std::string where = "element " + std::to_string(i) + " (" + gaugehost::kind_name(e.kind) + ")";
    for (const gaugehost::ElementPicture& p : gaugehost::pictures_of(element)) {
      // Counts uses, not distinct pictures. One picture shared by two elements counts as 2, so the
      // note can show more needed than held.
      ++needed;
      if (gaugehost::find_picture(m.pictures(), p.id)) continue;
      c.fail(where, p.what + " needs picture " + std::to_string(p.id) + ", which the module " +
                        (bitmaps.count(p.id) ? "holds in a form the host cannot read" : "lacks"));
    }
  }
  c.outcome.note = std::to_string(needed) + " needed, " + std::to_string(m.pictures().size()) + " held";
  return c.outcome;
}

// Works in three steps. The first two use fresh copies, because they call the entry point out of
// turn and clear a word of ImportTable, which would spoil m for later checks. The last calls
// QueryRoutine on m itself.
Outcome routines(const Context& ctx, Module& m) {
  Checking c("routines", "records");
  // The entry point, for every reason, and the module routines.
  gaugehost::LoadOptions bare = ctx.load;
  bare.attach = false;
  if (auto fresh = ctx.open(bare); !fresh) {
    c.fail("load", fresh.error());
  } else {
    // The order of a library's life in a Windows process: 1 is process attach, 2 thread attach, 3
    // thread detach, and 0, process detach, comes last. A failure at one reason does not stop the
    // others from being tried.
    for (uint32_t reason : {1u, 2u, 3u, 0u}) {
      auto r = fresh.value()->entry_point(reason);
      if (!r) c.fail("entry point, reason " + std::to_string(reason), r.error());
      else c.expect(r.value() == 1, "entry point, reason " + std::to_string(reason),
                    "returned " + std::to_string(r.value()) + ", not 1");
    }
    if (auto r = fresh.value()->module_init(); !r) c.fail("module_init", r.error());
    if (auto r = fresh.value()->module_deinit(); !r) c.fail("module_deinit", r.error());
    // One look at the trace covers the entry point calls and both module routines, since nothing
    // clears it between them.
    c.expect(fresh.value()->trace().empty(), "entry point", "called a host service");
  }
  // Until the host fills ImportTable, no routine calls anything.
  if (auto fresh = ctx.open(); !fresh) {
    c.fail("load", fresh.error());
  } else {
    Module& f = *fresh.value();
    // Clears the services word in the copy's memory, so the routines find the table as it is
    // before a host has filled it. If the write fails, the routines are not called, as their
    // results would say nothing about that state.
    if (auto w = f.machine().write_u32(f.import_table_address() + layout::ImportTable::services, 0); !w) {
      c.fail("ImportTable", w.error());
    } else {
      for (Routine r : {Routine::kQuery, Routine::kInstall, Routine::kInitialize, Routine::kUpdate,
                        Routine::kGenerate, Routine::kDraw, Routine::kKill}) {
        // Without services each routine must return 0 and not fault. The copy is never reset
        // between calls, so a routine also runs after those before it in the list.
        auto result = f.call_routine(r, 7);
        const std::string where = std::string(gaugehost::routine_name(r)) + " before ImportTable is filled";
        if (!result) c.fail(where, result.error());
        else c.expect(result.value() == 0, where, "returned " + common::hex(result.value()) + ", not 0");
      }
      // Tested once after all seven calls, so a problem here tells that some routine called the
      // host, not which one.
      c.expect(f.trace().empty(), "before ImportTable is filled", "a routine called the host");
    }
  }
  // QueryRoutine forwards the root and returns what its service returned.
  m.clear_trace();
  auto query = m.call_routine(Routine::kQuery);
  if (!query) {
    // The size is tested before the first entry is read, and the tests inside run only when that
    // one call exists.
    c.fail("QueryRoutine", query.error());
  } else if (c.expect(m.trace().size() == 1 && m.trace()[0].slot == layout::kQueryElements,
                      "QueryRoutine", "did not make exactly one QueryElements call")) {
    // Comparing the whole argument list also fixes its length: the root and nothing after it.
    c.expect(m.trace()[0].args == std::vector<uint32_t>{m.header().root}, "QueryRoutine",
             "did not hand over the root");
    c.expect(query.value() == m.trace()[0].result, "QueryRoutine",
             "did not return what QueryElements returned");
  }
  // Leaves no calls behind for the next user of m.
  m.clear_trace();
  return c.outcome;
}

// Install and kill with their mouse calls, and the list, record by record.
Outcome mouse(Module& m) {
  // Runs install and then kill on m, keeps the calls each made, and judges them only afterwards. A
  // gauge whose install calls are wrong has therefore still been through KillRoutine when the
  // check returns.
  Checking c("mouse", "records");
  const uint32_t header = m.header().address, root = m.header().root;
  m.clear_trace();
  // The argument 0x55 is looked for again in the InstallElements call below, which shows that the
  // routine passes on what it was given.
  if (auto r = m.call_routine(Routine::kInstall, 0x55); !r) {
    c.fail("InstallRoutine", r.error());
    return c.outcome;
  }
  // A copy, because the trace is cleared next and then filled by KillRoutine.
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
  // A single call means a gauge without a mouse list. It must be InstallElements, and kill must
  // then make a single call too; there are no records to look at.
  if (install.size() == 1) {
    c.expect(slots(install) == std::vector<uint32_t>{layout::kInstallElements} &&
                 install[0].args == std::vector<uint32_t>{root, 0x55},
             "InstallRoutine", "does not hand the root and its argument to InstallElements");
    c.expect(slots(kill) == std::vector<uint32_t>{layout::kKillElements}, "KillRoutine",
             "a gauge without a mouse list calls KillElements alone");
    c.outcome.note = "no mouse list";
    return c.outcome;
  }
  // The return matters: the lines below index the second and third call, which exist only when the
  // three slots match.
  if (!c.expect(slots(install) == std::vector<uint32_t>{layout::kInstallElements,
                                                        layout::kInstallMouseRects,
                                                        layout::kRegisterMouseRects},
                "InstallRoutine",
                "calls other than InstallElements alone, or InstallElements, InstallMouseRects "
                "and RegisterMouseRects"))
    return c.outcome;
  // The list's address is taken from the InstallMouseRects call and then expected, unchanged, in
  // the register and unregister calls.
  const uint32_t list = install[1].args.at(0);
  c.expect(install[0].args == std::vector<uint32_t>{root, 0x55}, "InstallRoutine",
           "does not hand the root and its argument to InstallElements");
  c.expect(install[1].args == std::vector<uint32_t>{list, header, m.image_word() + 4},
           "InstallRoutine", "InstallMouseRects arguments are not the list, the header and the image word + 4");
  c.expect(install[2].args == std::vector<uint32_t>{list, header}, "InstallRoutine",
           "RegisterMouseRects arguments are not the list and the header");
  // Slots are compared first, so both kill calls are known to exist before their arguments are
  // read. The order counts: the list is unregistered before the elements are killed.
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
    // Records are numbered from 1 in problems, so "mouse record 1" is records[0], the outermost
    // parent.
    const std::string where = "mouse record " + std::to_string(i + 1);
    // True only when all four values are 0, since any set bit survives the OR.
    const bool box_zero = (r.x | r.y | r.width | r.height) == 0;
    c.expect((r.reserved[0] | r.reserved[1]) == 0, where, "a reserved word is not 0");
    // The first record must have an empty box and may carry a help number. For all later ones it
    // is the other way round: the box is free here, but the help number must be 0.
    if (i == 0)
      c.expect(box_zero, where, "the outermost parent's box must be 0, 0, 0, 0");
    else
      c.expect(r.help_id == 0, where,
               "help number " + common::hex(r.help_id) + " on a record other than the outermost parent");
    // What the other fields may hold depends on the type. A child needs a cursor of 0 or more,
    // flags and an event; parents and end records carry cursor -1 and neither flags nor event.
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
        // The smallest list with a child is parent, child, end of parent, end of list. Its fourth
        // record passes as the third closes the parent. Testing i > 0 first keeps records[i - 1]
        // within the list.
        if (r.type == layout::kMouseEndOfList)
          c.expect(i > 0 && records[i - 1].type == layout::kMouseEndOfParent, where,
                   "the end of the list does not follow the outermost parent's close");
        break;
      // An unknown type is reported and the loop goes on, so later records are still checked.
      default:
        c.fail(where, "type " + std::to_string(r.type) + " is no mouse record type");
    }
  }
  c.outcome.note = std::to_string(records.size()) + " records";
  return c.outcome;
}

}  // namespace check
