// The stand-in host's half of the Wine check.
//
//   wine_check cases OUT
//     writes the inputs the driver gives every value callback: for each
//     callback the callback trial plans for the gauge list, its table of
//     chosen values and kRandomInputs seeded random ones.
//   wine_check compare FINDINGS GAU_DIR
//     replays the driver's findings in the stand-in host's library, step by
//     step in the driver's order, on the modules in GAU_DIR, and prints one
//     line for every answer that differs, every problem the driver found by
//     itself and everything the driver should have reported and did not.
//     Exit status 0 when the two hosts agree in everything, 1 otherwise.
//
// The comparison knows nothing of the gauges: which routines, elements,
// resources and inputs there are comes from the modules and the findings.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "findings.h"
#include "coverage/recording.h"
#include "gaugehost/module.h"
#include "layout.h"
#include "pe/pe_image.h"
#include "check/trial.h"

namespace {

using findings::hex32;
using findings::number;

// Both commands build their inputs through all_cases(), so the seed must be the same when the
// cases are written and when the findings are compared. After a change here, findings from an
// older cases file are reported as lacking the new random inputs.
constexpr uint64_t kSeed = 0x57494E4532303236ull;
// Random inputs per callback, numbered 0 to 99; the seed and the number together are what
// random_input() gets to pick one.
constexpr uint64_t kRandomInputs = 100;

// "id=bits,id=bits" for one trial input.
std::string case_key(const check::Callback& c, const check::Input& in) {
  // The value goes in as its 64 bits, so no rounding in decimal text can change it: variable 328
  // at 1.0 gives "328=3ff0000000000000". The key must hold no space, because the readers of a
  // callback key split it at spaces and compare() takes the input as all that follows the last
  // one.
  std::string key;
  for (size_t i = 0; i < c.variables.size(); ++i)
    key += (i ? "," : "") + std::to_string(c.variables[i]) + "=" +
           findings::hex64(findings::bits_of(in[i]));
  return key;
}

// Every input, by module file, in order and each once.
common::Result<std::map<std::string, std::vector<std::string>>> all_cases(const std::string& gau_dir) {
  HOST_TRY_ASSIGN(gauges, gaugedata::read_gauges(std::string(SOURCE_DIR) + "/gauges"));
  HOST_TRY_ASSIGN(planned, check::plan(gauges, gau_dir, gaugehost::recording_to(coverage::from_environment())));
  std::map<std::string, std::vector<std::string>> cases;
  // The set only answers whether a key was met before; the vector in cases keeps the order in
  // which the keys were first planned.
  std::map<std::string, std::set<std::string>> seen;
  for (const check::Callback& c : planned) {
    std::vector<check::Input> inputs = check::value_table(c);
    // The random inputs follow the chosen ones, so where both give the same key the place in the
    // table counts.
    for (uint64_t n = 0; n < kRandomInputs; ++n) inputs.push_back(check::random_input(c, kSeed, n));
    for (const check::Input& in : inputs) {
      std::string key = case_key(c, in);
      // insert() reports true only for a new key. Two callbacks of one module that both read
      // variable 328 and both have 0.0 in their tables give "328=0000000000000000" once. Zero and
      // minus zero differ in their bits and stay two inputs.
      if (seen[c.module].insert(key).second) cases[c.module].push_back(key);
    }
  }
  return cases;
}

// Writes one line per input, the module file, a tab and the key, in the order of all_cases()
// within a module. A failure gives 2, so that it cannot be taken for the 1 that compare() returns
// when the hosts disagree.
int write_cases(const std::string& path) {
  const auto cases = all_cases(GAU_DIR);
  if (!cases) {
    std::fprintf(stderr, "wine_check: %s\n", cases.error().message.c_str());
    return 2;
  }
  std::ofstream out(path);
  for (const auto& [module, keys] : cases.value())
    for (const std::string& key : keys) out << module << '\t' << key << '\n';
  // Closing flushes the buffer, so the check after it sees a failed last write as well as a file
  // that never opened.
  out.close();
  if (!out) {
    std::fprintf(stderr, "wine_check: cannot write %s\n", path.c_str());
    return 2;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// One load in the stand-in host, answering the driver's keys
// ---------------------------------------------------------------------------

std::vector<uint8_t> read_file(const std::string& path) {
  // A file that cannot be opened gives an empty vector, not an error; open() calls this only after
  // the module has loaded from the same path.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Size of a section in memory. A header with virtual size 0 falls back on the raw size: virtual 0
// and raw 0x200 give 0x200.
uint32_t section_extent(const pe::SectionHeader& s) {
  return s.virtual_size ? s.virtual_size : s.raw_size;
}

class HostSide {
 public:
  // Loads path at its preferred base, as the stand-in host does.
  static std::unique_ptr<HostSide> open(const std::string& path, std::string& error) {
    // On failure the reason goes to error and the result is null; on success error keeps whatever
    // it held before.
    auto module = gaugehost::Module::load(path, gaugehost::recording_to(coverage::from_environment()));
    if (!module) {
      error = module.error().message;
      return nullptr;
    }
    // The constructor is private, which std::make_unique cannot reach, hence the plain new.
    auto side = std::unique_ptr<HostSide>(new HostSide);
    side->module_ = std::move(module).value();
    side->path_ = path;
    // The raw bytes are kept because section() and record() lay the file out again, as it was
    // before the host wrote into the loaded image.
    side->file_ = read_file(path);
    return side;
  }

  // The host's answer to a key, in the driver's words; "" for a key this
  // comparison does not know.
  std::string answer(const std::string& key, const std::string& load) {
    // The first word picks the check and the rest of the key is its argument. The fixed offsets
    // skip that word and its space, 8 for "section ", and keep any further spaces in the name. A
    // key that is too short or has a bad number throws from substr() or the number parsers, which
    // compare() catches.
    gaugehost::Module& m = *module_;
    const pe::PeImage& image = m.image();
    std::istringstream words(key);
    std::string what;
    words >> what;
    if (what == "load") {
      // This side stays at the preferred base whichever load is replayed. For a relocated load it
      // therefore states what the driver should have seen: the number of relocations of type 3,
      // the full 32-bit fixups. Entries of other types, such as the padding type 0, do not count.
      if (load == "preferred") return "at the preferred base";
      size_t fixups = std::count_if(image.relocations.begin(), image.relocations.end(),
                                    [](const pe::BaseRelocation& r) { return r.type == 3; });
      return "relocated, " + std::to_string(fixups) + " fixups";
    }
    if (what == "section") return section(key.substr(8));
    if (what == "resource") return resource(key.substr(9));
    if (what == "bitmap") return bitmap(std::stoi(key.substr(7)));
    if (what == "export") {
      const pe::ExportedSymbol* e = image.find_export(key.substr(7));
      return e ? word(image.image_base + e->rva) : "missing";
    }
    if (what == "record") return record(key.substr(7));
    if (what == "gauge") return findings::quoted(m.header().name);
    if (what == "entry") return entry(std::stoul(key.substr(6)));
    if (what == "routine") return routine(key.substr(8));
    if (what == "element") return element(std::stoul(key.substr(8)));
    if (what == "mouse") return mouse_list();
    if (what == "callback") return callback(key, findings::kHostControlWord);
    // The control word is read as hexadecimal, with or without "0x", and what follows the first
    // space is an ordinary callback key. "fpcw=0x7f callback 3 328=..." runs "callback 3 328=..."
    // under 0x007F.
    if (what.rfind("fpcw=", 0) == 0)
      return callback(key.substr(key.find(' ') + 1),
                      static_cast<uint16_t>(std::stoul(what.substr(5), nullptr, 16)));
    if (what == "version") return version(key.substr(8));
    return "";
  }

  // What a callback key names, for a report: the element, its kind and its
  // callbacks' addresses, and the input in decimal.
  std::string describe_callback(const std::string& key) const {
    std::istringstream words(key);
    std::string what, index, input;
    words >> what;
    // A key that starts with "fpcw=" has one more word in front; skipping it leaves index and
    // input in the same places for both forms.
    if (what != "callback") words >> what;
    words >> index >> input;
    std::string s = "element " + index;
    const size_t i = std::stoul(index);
    // An index past the elements still gives a description, with just the number and the input,
    // since the report is about a disagreement that may be exactly this.
    if (i < module_->elements().size()) {
      const gaugehost::ElementState& r = module_->elements()[i];
      s = std::string(gaugehost::kind_name(r.kind())) + " " + s + ", callback";
      // Addresses are given relative to the load base, and a callback address of zero means there
      // is none.
      for (const gaugehost::ElementCallback& c : gaugehost::callbacks_of(r.element))
        if (c.callback) s += " @" + hex32(c.callback - module_->load_base());
    }
    s += "; input";
    for (const auto& [id, value] : parse_input(input)) {
      char v[64];
      // 17 significant digits are enough to tell any two doubles apart, so inputs that differ in
      // the last bit also look different here.
      std::snprintf(v, sizeof v, " var %u = %.17g", id, value);
      s += v;
    }
    return s;
  }

  // The reverse of case_key(): "328=3ff0000000000000" gives the pair 328 and 1.0. Items without
  // "=" are passed over and an empty input gives no pairs; a number that does not parse throws to
  // the caller.
  static std::vector<std::pair<uint32_t, double>> parse_input(const std::string& input) {
    std::vector<std::pair<uint32_t, double>> values;
    std::istringstream items(input);
    std::string item;
    while (std::getline(items, item, ',')) {
      const size_t eq = item.find('=');
      if (eq == std::string::npos) continue;
      values.push_back({static_cast<uint32_t>(std::stoul(item.substr(0, eq))),
                        findings::from_bits(std::stoull(item.substr(eq + 1), nullptr, 16))});
    }
    return values;
  }

 private:
  HostSide() = default;

  // Addresses inside the image come out relative to its base, so a load at another base gives the
  // same text: with base 0x10000000, 0x10003000 is "@0x3000".
  std::string word(uint32_t v) const {
    return findings::word(v, module_->load_base(), module_->image().size_of_image,
                          module_->image_word());
  }

  // Reads the module's memory as it is now. An unreadable range gives an empty vector, which
  // mouse_list() tests for; in the other users it ends as an empty list of words or the hash of no
  // bytes.
  std::vector<uint8_t> guest_bytes(uint32_t address, uint32_t size) const {
    std::vector<uint8_t> bytes(size);
    if (!module_->machine().read(address, bytes)) bytes.clear();
    return bytes;
  }

  std::string section(const std::string& name) const {
    const pe::PeImage& image = module_->image();
    for (const pe::SectionHeader& s : image.sections) {
      if (s.name != name) continue;
      const uint32_t size = section_extent(s);
      // As the host lays the file out, before it binds the imports and fills
      // ImportTable (the driver hashes the sections as LoadLibrary leaves them).
      if (!mapped_) {
        // Laid out on first use and kept in mapped_, which is mutable because this is a const
        // method; later sections of the same module reuse it.
        auto mapped = pe::map_image(image, file_, module_->load_base());
        if (!mapped) return "cannot map: " + mapped.error().message;
        mapped_ = std::move(mapped).value();
      }
      // The sum is taken in 64 bits. In 32 bits, 0xFFFFF000 + 0x2000 would wrap to 0x1000 and pass
      // the check.
      if (uint64_t{s.virtual_address} + size > mapped_->size()) return "outside the image";
      // A copy, so that clearing the import slots below leaves the kept layout as it was.
      std::vector<uint8_t> bytes(mapped_->begin() + s.virtual_address,
                                 mapped_->begin() + s.virtual_address + size);
      // The loader puts function addresses of its own system into these slots, which no other host
      // can reproduce, so each slot lying wholly in the section counts as zero. For a section at
      // 0x3000, a slot at 0x3010 clears bytes 16 to 19.
      for (const pe::ImportedFunction& f : image.imports)
        if (f.iat_rva >= s.virtual_address && f.iat_rva + 4 <= s.virtual_address + size)
          std::memset(bytes.data() + (f.iat_rva - s.virtual_address), 0, 4);
      return "rva=" + hex32(s.virtual_address) + " size=" + hex32(size) +
             " hash=" + findings::hex64(findings::fnv1a(bytes.data(), bytes.size()));
    }
    return "no such section";
  }

  // The name is "type/id" in decimal, such as "2/101". The size comes from the resource entry but
  // the bytes from the loaded module's memory, so the hash covers what the module itself would
  // find there.
  std::string resource(const std::string& name) const {
    const size_t slash = name.find('/');
    const uint32_t type = std::stoul(name.substr(0, slash)),
                   id = std::stoul(name.substr(slash + 1));
    const pe::ResourceEntry* r = module_->image().find_resource(type, id);
    if (!r) return "no such resource";
    std::vector<uint8_t> bytes = guest_bytes(module_->load_base() + r->data_rva, r->size);
    return "size=" + std::to_string(r->size) +
           " hash=" + findings::hex64(findings::fnv1a(bytes.data(), bytes.size()));
  }

  std::string bitmap(int32_t id) const {
    auto it = module_->pictures().find(id);
    if (it == module_->pictures().end()) return "no such bitmap";
    const pe::Bitmap& b = it->second;
    // Zero colours used means a full table: 8 bits per pixel give 256. For 24 bits this is over 16
    // million, so the loop below also stops at the end of the palette.
    const uint32_t colours = b.colors_used ? b.colors_used : 1u << b.bit_count;
    // Hashing no bytes gives the start value, and each colour goes on from the hash so far. The
    // result equals one hash over all the r, g, b triples in a row.
    uint64_t palette = findings::fnv1a(nullptr, 0);
    for (uint32_t i = 0; i < colours && i < b.palette.size(); ++i) {
      const uint8_t rgb[3] = {b.palette[i].r, b.palette[i].g, b.palette[i].b};
      palette = findings::fnv1a(rgb, 3, palette);
    }
    return std::to_string(b.width) + "x" + std::to_string(b.height) +
           " bpp=" + std::to_string(b.bit_count) + " colours=" + std::to_string(colours) +
           " palette=" + findings::hex64(palette) +
           " pixels=" + findings::hex64(findings::fnv1a(b.pixels.data(), b.pixels.size())) +
           " LoadBitmap=" + std::to_string(b.width) + "x" + std::to_string(b.rows());
  }

  std::string record(const std::string& name) const {
    // ImportTable as mapped, before the host filled it (the driver reads it
    // before it writes its own table there).
    const uint32_t base = module_->load_base();
    // No element kind is meant here, so ~0u is passed as one that matches none; otherwise
    // record_words() could replace a word of the record with "host".
    auto words = [&](const std::vector<uint8_t>& bytes) {
      return findings::record_words(bytes.data(), static_cast<uint32_t>(bytes.size()), ~0u, base,
                                    module_->image().size_of_image, module_->image_word());
    };
    if (name == "Linkage")
      return words(guest_bytes(module_->linkage_address(), layout::Linkage::size));
    if (name == "GaugeHeader")
      return words(guest_bytes(module_->header().address, layout::GaugeHeader::size));
    if (name == "ImportTable") {
      auto mapped = pe::map_image(module_->image(), file_, base);
      if (!mapped) return "cannot map: " + mapped.error().message;
      // The layout is indexed from the start of the image, so the table's address is turned into
      // an offset by taking off the base.
      const uint32_t at = module_->import_table_address() - base;
      return words(std::vector<uint8_t>(mapped->begin() + at,
                                        mapped->begin() + at + layout::ImportTable::size));
    }
    return "no such record";
  }

  // Runs the module's entry point with the given reason and answers with its return value.
  std::string entry(uint32_t reason) const {
    // On a load of its own: the entry point's reasons do not touch the one
    // being replayed.
    std::string error;
    auto other = open(path_, error);
    if (!other) return "cannot load: " + error;
    auto r = other->module_->entry_point(reason);
    return r ? "ret=" + hex32(r.value()) : "error: " + r.error().message;
  }

  // The service calls from trace entry "from" on, as "name(arg,arg)" separated by spaces.
  // Arguments go through word(), so pointers into the image compare across bases while other
  // numbers stay hexadecimal.
  std::string calls_since(size_t from) const {
    std::string s;
    const auto& trace = module_->trace();
    for (size_t i = from; i < trace.size(); ++i) {
      if (!s.empty()) s += ' ';
      s += trace[i].name + "(";
      for (size_t a = 0; a < trace[i].args.size(); ++a)
        s += (a ? "," : "") + word(trace[i].args[a]);
      s += ")";
    }
    return s;
  }

  std::string state(size_t index) const {
    // std::visit needs a case for each kind of element, so a new kind does not compile until it is
    // given a state here. An empty string means the element has nothing to compare: a static
    // image, or a text without a callback. routine() leaves those out of its list.
    return std::visit(
        gaugehost::overloaded{
            [](const gaugehost::StaticImage&) { return std::string(); },
            [](const gaugehost::Text& e) {
              return e.callback ? findings::text_state(e.state.text, e.state.result) : "";
            },
            [](const gaugehost::Slider& e) {
              return findings::motion_state(e.state.x_number, e.state.y_number);
            },
            [](const gaugehost::Sprite& e) {
              return findings::sprite_state(e.state.x_number, e.state.y_number,
                                            e.state.turn_number);
            },
            [](const gaugehost::Icon& e) { return findings::icon_state(e.state.state_value); },
        },
        module_->elements()[index].element);
  }

  // Runs one routine on the module being replayed and answers with its service calls, its result
  // and, after an update, the elements' states. The changes it makes stay for the keys that
  // follow.
  std::string routine(const std::string& text) {
    gaugehost::Module& m = *module_;
    std::istringstream words(text);
    std::string name, arg;
    words >> name >> arg;
    // Skips "arg=" and reads hexadecimal, so "arg=0x1d57a11" is findings::kInstallArg. Without an
    // argument the routine gets 0.
    const uint32_t host_arg = arg.empty() ? 0 : std::stoul(arg.substr(4), nullptr, 16);
    // The trace holds earlier calls too; cleared here, it lists only those of this routine.
    m.clear_trace();
    // These two have no entry in the table of routines below and go through methods of their own;
    // only their calls are compared, no return value.
    if (name == "ModuleInit" || name == "ModuleDeinit") {
      auto done = name == "ModuleInit" ? m.module_init() : m.module_deinit();
      if (!done) return "error: " + done.error().message;
      return "calls=[" + calls_since(0) + "]";
    }
    static const std::map<std::string, gaugehost::Routine> kRoutines = {
        {"QueryRoutine", gaugehost::Routine::kQuery},
        {"InstallRoutine", gaugehost::Routine::kInstall},
        {"InitializeRoutine", gaugehost::Routine::kInitialize},
        {"UpdateRoutine", gaugehost::Routine::kUpdate},
        {"GenerateRoutine", gaugehost::Routine::kGenerate},
        {"DrawRoutine", gaugehost::Routine::kDraw},
        {"KillRoutine", gaugehost::Routine::kKill}};
    auto it = kRoutines.find(name);
    if (it == kRoutines.end()) return "no such routine";
    auto r = m.call_routine(it->second, host_arg);
    if (!r) return "error: " + r.error().message;
    std::string answer = "calls=[" + calls_since(0) + "]";
    // The routine's result is that of its last service call (the variable
    // lookups of the update's callbacks come after the routine).
    const auto& trace = m.trace();
    const gaugehost::ServiceCall* last = nullptr;
    for (const gaugehost::ServiceCall& c : trace)
      if (c.slot != layout::kLookupVariable) last = &c;
    // A result equal to that of the last service call is written as "ret=last", because the value
    // itself may be the host's own and differ between the two. If that call returned 5, a routine
    // returning 5 gives "ret=last" and one returning 7 gives "ret=0x7".
    answer += last && r.value() == last->result ? " ret=last" : " ret=" + hex32(r.value());
    // States are added only when the routine asked for its elements to be updated. Each is marked
    // with its element's index, since elements without a state are skipped.
    if (std::any_of(trace.begin(), trace.end(), [](const gaugehost::ServiceCall& c) {
          return c.slot == layout::kUpdateElements;
        })) {
      answer += " states=";
      for (size_t i = 0; i < m.elements().size(); ++i) {
        const std::string s = state(i);
        if (!s.empty()) answer += " [" + std::to_string(i) + "] " + s;
      }
    }
    // The first argument is the address of the rectangles; it is kept for a later "mouse" key.
    // When a routine installs several lists, the last one counts.
    for (const gaugehost::ServiceCall& c : trace)
      if (c.slot == layout::kInstallMouseRects && !c.args.empty()) mouse_list_ = c.args[0];
    return answer;
  }

  std::string element(size_t index) const {
    if (index >= module_->elements().size()) return "no such element";
    const gaugehost::ElementHeaderRecord& r = module_->elements()[index].header();
    // The length depends on the kind, and a kind record_size() does not know is read as the common
    // header alone.
    const uint32_t size = findings::record_size(r.kind);
    const std::vector<uint8_t> bytes = guest_bytes(r.address, size);
    return findings::record_words(bytes.data(), static_cast<uint32_t>(bytes.size()), r.kind,
                                  module_->load_base(), module_->image().size_of_image,
                                  module_->image_word());
  }

  std::string mouse_list() const {
    // Zero means that no replayed routine has installed a list so far, or that the address given
    // was null.
    if (!mouse_list_) return "none";
    std::string list;
    // The list ends with a record of its own type, which is still written out. The limit of 64
    // records ends the loop when no such record turns up.
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t rect = mouse_list_ + i * layout::MouseRect::size;
      const std::vector<uint8_t> bytes = guest_bytes(rect, layout::MouseRect::size);
      if (bytes.empty()) return list + " | unreadable";
      list += (i ? " | " : "") + findings::record_words(bytes.data(), layout::MouseRect::size, ~0u,
                                                        module_->load_base(),
                                                        module_->image().size_of_image,
                                                        module_->image_word());
      uint32_t type;
      // Copied out, because a byte buffer promises no alignment for a 32-bit read.
      std::memcpy(&type, bytes.data() + layout::MouseRect::type, 4);
      if (type == layout::kMouseEndOfList) break;
    }
    return list;
  }

  std::string callback(const std::string& key, uint16_t control_word) {
    gaugehost::Module& m = *module_;
    std::istringstream words(key);
    std::string what, index_text, input;
    words >> what >> index_text >> input;
    const size_t index = std::stoul(index_text);
    if (index >= m.elements().size()) return "no such element";
    // Variables set for earlier inputs go back to 0 first, so that none leaks into this one. After
    // an input with 328 and 329, one that names only 328 runs with 329 at 0, whatever ran before.
    for (uint32_t id : touched_) m.set_variable(id, 0.0);
    for (const auto& [id, value] : parse_input(input)) {
      m.set_variable(id, value);
      touched_.insert(id);
    }
    const gaugehost::Text* text = std::get_if<gaugehost::Text>(&m.elements()[index].element);
    if (text) {
      // The buffer is filled with '#' up to the element's limit, so what a callback leaves
      // unwritten shows as '#' and text from an earlier input cannot pass for its output.
      auto filled = m.prefill_text(index, std::string(static_cast<size_t>(text->max_chars), '#'));
      if (!filled) return "error: " + filled.error().message;
    }
    // The callback runs under the driver's control word here too.
    m.machine().set_fpu_control(control_word);
    auto done = m.update_element(index);
    // Put back before the result is looked at, so that the failure returns below also leave the
    // usual control word for the next key.
    m.machine().set_fpu_control(findings::kHostControlWord);
    const gaugehost::ElementState& s = m.elements()[index];
    if (!done) {
      const common::Error& e = done.error();
      // An overrun is reduced to a fixed phrase without the host's message, so that it can match
      // as text; other errors carry their message.
      if (e.fault && e.fault->kind == common::FaultKind::kOverrun) return "fault: overrun";
      // The host refuses a state it cannot show; the number is still the
      // callback's.
      if (!e.fault && s.is<gaugehost::Icon>())
        return findings::icon_state(s.as<gaugehost::Icon>().state.state_value);
      return "error: " + e.message;
    }
    return state(index);
  }

  std::string version(const std::string& what) const {
    const std::optional<pe::VersionInfo>& v = module_->version();
    // A module without version information answers "none" to "fixed" and an empty string to the
    // other version keys.
    if (!v) return what == "fixed" ? "none" : "";
    auto dotted = [](uint32_t ms, uint32_t ls) {
      return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
             std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
    };
    if (what == "fixed")
      return "file=" + dotted(v->file_version_ms, v->file_version_ls) +
             " product=" + dotted(v->product_version_ms, v->product_version_ls) +
             " mask=" + hex32(v->file_flags_mask) + " flags=" + hex32(v->file_flags) +
             " os=" + hex32(v->file_os) + " type=" + hex32(v->file_type) +
             " subtype=" + hex32(v->file_subtype) + " date=" + hex32(v->file_date_ms) + "." +
             hex32(v->file_date_ls);
    // Language and code page as four hexadecimal digits each: 0x409 with code page 1200 is
    // "0409/04b0".
    if (what == "translations") {
      std::string s;
      for (const auto& [language, code_page] : v->translations) {
        char t[16];
        std::snprintf(t, sizeof t, "%04x/%04x", language, code_page);
        s += (s.empty() ? "" : " ") + std::string(t);
      }
      return s;
    }
    if (what.rfind("strings ", 0) == 0) {
      if (what.substr(8) != v->string_block) return "no string block " + what.substr(8);
      // The strings are written in this fixed order, whatever their order in the file, and names
      // the module lacks are left out.
      static const char* const kNames[] = {"Comments",        "CompanyName",      "FileDescription",
                                           "FileVersion",     "InternalName",     "LegalCopyright",
                                           "LegalTrademarks", "OriginalFilename", "PrivateBuild",
                                           "ProductName",     "ProductVersion",   "SpecialBuild"};
      std::string s;
      for (const char* name : kNames)
        if (const std::string* text = v->find(name))
          s += (s.empty() ? "" : " ") + std::string(name) + "=" + findings::quoted(*text);
      // A string under another name is added by name only, so that its presence shows in the
      // answer.
      for (const auto& [name, text] : v->strings)
        if (std::find_if(std::begin(kNames), std::end(kNames),
                         [&](const char* n) { return name == n; }) == std::end(kNames))
          s += " unlisted:" + name;
      return s;
    }
    return "";
  }

  std::unique_ptr<gaugehost::Module> module_;
  std::string path_;
  std::vector<uint8_t> file_;
  mutable std::optional<std::vector<uint8_t>> mapped_;  // the file as the host lays it out
  // Address of the list last given to InstallMouseRects, 0 until then.
  uint32_t mouse_list_ = 0;
  // The ids callback() has set so far, to be zeroed before the next input; ids are not removed.
  std::set<uint32_t> touched_;
};

// ---------------------------------------------------------------------------
// The comparison
// ---------------------------------------------------------------------------

struct Line {
  // One finding, its four fields as text; a field the line lacks is empty.
  std::string module, load, key, answer;
};

// What the driver must have reported for a module at one load, as keys (a
// callback input as "input <key>", met by any callback line with it).
std::set<std::string> required_keys(gaugehost::Module& m, const std::string& load,
                                    const std::vector<std::string>& inputs) {
  // Works out the list from the module itself. It runs InstallRoutine on m to learn the elements,
  // so m should be a fresh load and not the one being replayed.
  std::set<std::string> keys = {"load",           "export Linkage",     "export ImportTable",
                                "record Linkage", "record ImportTable", "record GaugeHeader",
                                "gauge name"};
  // The four reasons Windows passes to a DLL's entry point, 0 to 3: process detach, process
  // attach, thread attach and thread detach.
  for (int reason = 0; reason < 4; ++reason) keys.insert("entry " + std::to_string(reason));
  // Given without an argument, these are met by a key with or without one. The install and
  // generate routines below are asked for with the exact argument, because their calls can depend
  // on it.
  for (const char* r : {"ModuleInit", "QueryRoutine", "InitializeRoutine", "UpdateRoutine",
                        "DrawRoutine", "KillRoutine", "ModuleDeinit"})
    keys.insert(std::string("routine ") + r);
  keys.insert("routine InstallRoutine arg=" + hex32(findings::kInstallArg));
  keys.insert("routine GenerateRoutine arg=" + hex32(findings::kGenerateArg));
  // Relocation rewrites addresses inside the sections, so their hashes can be held against the
  // file only at the preferred base.
  if (load == "preferred")
    for (const pe::SectionHeader& s : m.image().sections) keys.insert("section " + s.name);
  for (const pe::ResourceEntry& r : m.image().resources) {
    keys.insert("resource " + std::to_string(r.type) + "/" + std::to_string(r.id));
    if (r.type == pe::kResourceBitmap) keys.insert("bitmap " + std::to_string(r.id));
  }
  // Elements and mouse list are known only after an install; if it fails here, none of their keys
  // is required.
  if (m.call_routine(gaugehost::Routine::kInstall, findings::kInstallArg)) {
    for (size_t i = 0; i < m.elements().size(); ++i) keys.insert("element " + std::to_string(i));
    if (!m.mouse_list().empty()) keys.insert("mouse list");
  }
  for (const std::string& input : inputs) keys.insert("input " + input);
  return keys;
}

int compare(const std::string& findings_path, const std::string& gau_dir) {
  std::ifstream in(findings_path);
  if (!in) {
    std::printf("cannot read the driver's findings %s\n", findings_path.c_str());
    return 1;
  }
  std::vector<Line> lines;
  bool ended = false;
  std::string text;
  while (std::getline(in, text)) {
    // A file written in text mode on Windows ends its lines in CR LF; the CR would otherwise stay
    // in the last field and make each answer differ.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    if (text == "end") {
      ended = true;
      continue;
    }
    std::vector<std::string> fields;
    std::istringstream parts(text);
    // A tab inside a text cannot split a field, since findings::quoted() writes it as \x09. An
    // empty last field yields no part at all, which is why the list is filled up to four.
    for (std::string f; std::getline(parts, f, '\t');) fields.push_back(f);
    while (fields.size() < 4) fields.push_back("");
    lines.push_back({fields[0], fields[1], fields[2], fields[3]});
  }

  unsigned failures = 0, compared = 0;
  // Prints the first 60 and counts them all, so the total and the exit status hold even when the
  // list is cut short.
  auto fail = [&](const std::string& what) {
    if (++failures <= 60) std::printf("%s\n", what.c_str());
  };
  if (!ended) fail("the driver's findings stop before their end: the driver did not finish");

  // The inputs are planned afresh, not read from the file the driver used. They match that file
  // only if gau_dir holds the same modules as the GAU_DIR that write_cases() planned from.
  const auto planned = all_cases(gau_dir);
  if (!planned) {
    std::printf("wine_check: %s\n", planned.error().message.c_str());
    return 1;
  }
  const auto& cases = planned.value();
  // The keys the driver reported, by module and load; the second half of this function checks them
  // against required_keys().
  std::map<std::pair<std::string, std::string>, std::set<std::string>> seen;
  std::unique_ptr<HostSide> host;
  std::string host_for;  // "module/load" the host side was opened for
  std::string open_error;
  for (const Line& l : lines) {
    const std::string where = l.module + " (" + l.load + " load)";
    if (l.key == "problem") {
      fail(where + ": the driver found: " + l.answer);
      continue;
    }
    const std::string path = gau_dir + "/" + l.module;
    if (!std::filesystem::exists(path)) {
      fail(where + ": the driver reports on a module not in " + gau_dir);
      continue;
    }
    // A change of module or load starts a fresh host, so the lines of one load must stand
    // together; state built up by earlier lines is gone after a switch. host_for is set before the
    // attempt, so a module that fails to load is not tried again for each of its lines.
    if (host_for != l.module + "/" + l.load) {
      host_for = l.module + "/" + l.load;
      host = HostSide::open(path, open_error);
    }
    if (!host) {
      fail(where + ": the stand-in host cannot load it: " + open_error);
      continue;
    }
    std::string key = l.key;
    // The input is noted apart from its element: "callback 3 328=..." adds "input 328=...",
    // because the plan says which inputs a module needs but not which element takes them. A run
    // under another control word counts too.
    if (key.rfind("callback ", 0) == 0 || key.rfind("fpcw=", 0) == 0)
      seen[{l.module, l.load}].insert("input " + key.substr(key.rfind(' ') + 1));
    seen[{l.module, l.load}].insert(key);
    std::string mine;
    try {
      mine = host->answer(key, l.load);
    } catch (const std::exception&) {  // a number in the key that does not parse
      mine = "(a key this comparison cannot read)";
    }
    ++compared;
    if (mine == l.answer) continue;
    std::string what = key;
    if (key.rfind("callback ", 0) == 0 || key.rfind("fpcw=", 0) == 0) {
      // The description parses the same key and can throw for the same reason; the disagreement is
      // then reported without it.
      try {
        what += " [" + host->describe_callback(key) + "]";
      } catch (const std::exception&) {
      }
    }
    fail(where + ": " + what + "\n    Wine:            " + l.answer +
         "\n    stand-in host:   " + (mine.empty() ? "(no such check)" : mine));
  }

  // Everything the driver should have covered.
  std::vector<std::string> modules;
  for (const auto& entry : std::filesystem::directory_iterator(gau_dir))
    if (entry.path().extension() == ".gau") modules.push_back(entry.path().filename().string());
  // A directory is listed in no set order; sorting keeps the report the same from run to run.
  std::sort(modules.begin(), modules.end());
  if (modules.empty()) fail("no modules in " + gau_dir);
  for (const std::string& module : modules) {
    for (const char* load : {"preferred", "relocated"}) {
      // Loaded anew for each of the two passes, since required_keys() runs the install on it.
      auto loaded = gaugehost::Module::load(gau_dir + "/" + module,
                                            gaugehost::recording_to(coverage::from_environment()));
      if (!loaded) {
        fail(module + ": the stand-in host cannot load it: " + loaded.error().message);
        // Both passes load the same file in the same way, so one report is enough.
        break;
      }
      auto it = cases.find(module);
      const std::vector<std::string> none;
      for (const std::string& key :
           required_keys(**loaded, load, it == cases.end() ? none : it->second)) {
        // The lookup adds an empty set for a load the driver never reported, so each of its keys
        // then counts as an omission.
        const auto& got = seen[{module, load}];
        const bool met =
            got.count(key) > 0 || std::any_of(got.begin(), got.end(), [&](const std::string& k) {
              // The space after the key keeps it to whole words: "element 1" is not met by
              // "element 10".
              return k.rfind(key + " ", 0) == 0;  // "routine X arg=..."
            });
        if (!met) fail(module + " (" + load + " load): the driver did not report " + key);
      }
    }
    // Version data is read from the file without running it, so it stands under the load "file"
    // and is required once per module. "version fixed" is expected even without a version
    // resource, where this host's answer is "none".
    if (!seen.count({module, "file"}) || !seen[{module, "file"}].count("version fixed"))
      fail(module + ": the driver did not report its version resource");
  }

  std::printf("%u findings compared over %zu modules, %u disagreements or omissions\n", compared,
              modules.size(), failures);
  return failures ? 1 : 0;
}

}  // namespace

// Anything but the two commands with their exact number of arguments prints the usage and returns
// 2, apart from the 1 that stands for a disagreement.
int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "cases" && argc == 3) return write_cases(argv[2]);
  if (command == "compare" && argc == 4) return compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: wine_check cases OUT | wine_check compare FINDINGS GAU_DIR\n");
  return 2;
}
