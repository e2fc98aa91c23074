// The file: exports, the version resource, relocation.
#include "check/checks.h"

#include <filesystem>
#include <set>

#include "framework/version_resource.h"

namespace check {

using gaugehost::Module;
using gaugehost::Routine;

namespace {

// What one refresh left, to hold against a refresh of the same module at
// another base: each element's text, state and callback results, by bits.
std::vector<std::string> outcome_of(Module& m) {
  // One string per element, in the order of elements(), so that two modules can be compared index
  // by index and a difference can be printed as it is.
  std::vector<std::string> out;
  for (const gaugehost::ElementState& e : m.elements()) {
    std::string s;
    if (const auto* text = std::get_if<gaugehost::Text>(&e.element)) s += "text \"" + text->state.text + "\"";
    if (const auto* icon = std::get_if<gaugehost::Icon>(&e.element))
      s += "state " + std::to_string(icon->state.state);
    // Results are written as the hex of their 64 bits: the smallest difference shows, 0.0 and -0.0
    // differ, and a NaN equals a NaN of the same bits, which comparing doubles would deny.
    for (const gaugehost::ElementCallback& cb : gaugehost::callbacks_of(e.element))
      s += std::string(" ") + gaugehost::role_name(cb.role) + " " +
           common::hex(std::bit_cast<uint64_t>(cb.result));
    out.push_back(s);
  }
  return out;
}

}  // namespace

// Judges the export table only; the imports are listed in the note and never fail the check.
Outcome exports(const Context& ctx, Module& m) {
  Checking c("exports", "file");
  const pe::PeImage& image = m.image();
  std::set<std::string> names;
  for (const pe::ExportedSymbol& e : image.exports) {
    names.insert(e.name);
    c.expect(!in_code(m, m.load_base() + e.rva), e.name, "is in code; it must be a data record");
  }
  // The set alone would hide a name exported twice, so the count is compared as well. The lambda
  // builds the message on every run, whether or not the test holds.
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

// Language is checked on every resource of the module, not just the version resource. The fields
// and strings are then compared with the constants in version_resource, and each mismatch is its
// own problem, so one run shows them all.
Outcome version(const Context& ctx, Module& m) {
  Checking c("version", "file");
  int resources = 0;
  namespace V = version_resource;
  for (const pe::ResourceEntry& r : m.image().resources) {
    c.expect(r.language == V::kLanguage, "resource " + std::to_string(r.id),
             "language " + common::hex(r.language) + ", not " + common::hex(V::kLanguage) + " (U.S. English)");
    if (r.type == pe::kResourceVersion) {
      ++resources;
      c.expect(r.id == V::kId, "version resource",
               "numbered " + std::to_string(r.id) + ", not " + std::to_string(V::kId));
    }
  }
  // None at all passes here, since the next test reports a missing resource; this line catches
  // duplicates only.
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
  field("file flags mask", v.file_flags_mask, V::kFileFlagsMask);
  field("file flags", v.file_flags, V::kFileFlags);
  field("file OS", v.file_os, V::kFileOs);
  field("file type", v.file_type, V::kFileType);
  field("file subtype", v.file_subtype, V::kFileSubtype);
  c.expect(v.string_block == V::kStringBlock, "version resource",
           "string block \"" + v.string_block + "\", not \"" + V::kStringBlock + "\"");
  // The whole list is compared, so a second translation fails even when the right one is also
  // there.
  c.expect(v.translations == std::vector<std::pair<uint16_t, uint16_t>>{{V::kLanguage, V::kCodePage}},
           "version resource",
           "translation is not " + common::hex(V::kLanguage) + ", " + common::hex(V::kCodePage) + " alone");
  // A missing key is reported once and ends the test before got is dereferenced. With a wanted
  // value the string must match exactly; with nullopt any text will do as long as it is not empty.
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
  text("FileDescription", std::string(V::kFileDescription));
  // The product name must be the file name without its extension: "zunep" for "zunep.gau".
  text("ProductName", std::filesystem::path(ctx.file).stem().string());
  // Each 32-bit half holds two 16-bit numbers, the high one first: 0x00010002 and 0x00030004 print
  // as 1.2.3.4.
  c.outcome.note = "version " + std::to_string(v.file_version_ms >> 16) + "." +
                   std::to_string(v.file_version_ms & 0xFFFF) + "." +
                   std::to_string(v.file_version_ls >> 16) + "." +
                   std::to_string(v.file_version_ls & 0xFFFF);
  return c.outcome;
}

// Loads two fresh copies, one at each base, puts both through the same refreshes and compares what
// outcome_of reads from them. The module m supplies only its image, so its own state is left
// alone.
Outcome relocation(const Context& ctx, Module& m) {
  Checking c("relocation", "file");
  const uint32_t preferred = m.image().image_base;
  if (!c.expect(!m.image().relocations.empty(), "relocation table",
                "none: the module can load only at its preferred base " + common::hex(preferred)))
    return c.outcome;
  // The other base lies 512 MiB above the preferred one, or below it for a
  // base in the upper half.
  constexpr uint32_t kBaseDistance = 0x20000000;
  // The switch comes at 0x40000000, which keeps the sum and the difference within 32 bits:
  // 0x10000000 moves up to 0x30000000, and 0x50000000 moves down to 0x30000000.
  const uint32_t other = preferred < 2 * kBaseDistance ? preferred + kBaseDistance : preferred - kBaseDistance;
  c.outcome.note = "loaded at " + common::hex(other) + " beside " + common::hex(preferred);
  // Only the base differs from the options of the other copy, so a difference in the outcome comes
  // from the move.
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
    // A copy that is not installed yet gets no values before its first refresh; they are set after
    // it, and the second refresh reads them. On a copy already installed both refreshes see the
    // value.
    if (each.installed())
      for (const gaugehost::VariableUse& u : each.variable_uses()) each.set_variable(u.id, value);
    HOST_TRY(each.refresh());
    for (const gaugehost::VariableUse& u : each.variable_uses()) each.set_variable(u.id, value);
    return each.refresh();
  };
  // Both copies are kept from one value to the next, so the second round starts from the state the
  // first one left. The two stay comparable because each gets the same calls in the same order.
  for (double value : {0.0, 1234.5}) {
    // Ends the check with a note and no new problem. The preferred base goes first, so a failure
    // at the other base is reported only when the same refresh worked here.
    if (!refresh(*there.value(), value)) {
      c.outcome.note += "; the gauge does not refresh at its preferred base";
      return c.outcome;
    }
    if (auto done = refresh(*moved.value(), value); !done) {
      c.fail("at " + common::hex(other), done.error());
      return c.outcome;
    }
    const auto a = outcome_of(*there.value()), b = outcome_of(*moved.value());
    // Compares the elements both trees have; a tree that is longer on one side is reported once,
    // after the loop.
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      c.expect(a[i] == b[i], "element " + std::to_string(i),
               "at " + common::hex(other) + ": " + b[i] + "; at " + common::hex(preferred) + ": " + a[i]);
    c.expect(a.size() == b.size(), "element tree", "differs in size between the two bases");
  }
  return c.outcome;
}

}  // namespace check
