// Every gauge in the list (the folders under gauges/) against what a sound
// gauge is, as the host's check says it (host/check, the same code as
// `gaugehost check`): exports, the version resource, Linkage and
// GaugeHeader, the element tree and the records as loaded, the routines,
// the mouse list, the pictures and every callback under every x87 control
// word. Beyond that, what the gauge's gauge.json says (names, imports,
// mouse list) is checked against the module, and the shipped gauges' exact
// layouts and version strings (their pictures: pictures_test.cpp).
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "check/check.h"
#include "coverage/recording.h"
#include "gaugedata/gauge_data.h"
#include "gauge_fixture.h"
#include "framework/layout.h"
#include "framework/version_resource.h"
#include "pe/pe_image.h"
#include "picture_checks.h"

namespace gaugedata {
void PrintTo(const GaugeData& g, std::ostream* os) { *os << g.module; }
}  // namespace gaugedata

namespace {

using e2e::bits;
using gaugehost::Routine;

// One element of a gauge's tree: size is the picture's, or a text box's.
struct ElementRow {
  uint32_t kind;
  int32_t resource_id;
  int32_t x, y;
  int32_t width, height;
  uint32_t image_flags;
  std::vector<std::pair<uint32_t, uint32_t>> failures = {};  // (key, action) entries
  int32_t states = 0;  // an icon's state count
};

using gaugehost::CallbackRole;

// One callback slot of the tree as its kind's walk gives it: the variables
// its record names (zeros too) and a motion group's scale. Which slots hold
// a callback, and its name, is gauge.json's.
struct CallbackRow {
  size_t element;
  CallbackRole role;
  std::vector<uint32_t> variables;
  double scale = 0.0;
};

// A text box's drawing fields and its highlight list as (selector, start, end).
struct TextRow {
  size_t element;
  uint32_t text_color, background_color, highlight_color;
  const char* font_face;
  int32_t font_weight;
  uint32_t font_charset, layout_flags;
  int32_t max_chars;
  std::vector<std::array<int32_t, 3>> highlights = {};
};

// What the shipped gauges declare beyond their gauge.json, by module.
struct KnownLayout {
  uint32_t help_id;                  // the outermost parent's, where there is a list
  bool help_only;                    // the list is one parent with the help number, no zone
  std::vector<std::string> imports;  // "dll!function"
  bool version_strings;              // FileVersion and ProductVersion present
  std::vector<ElementRow> elements;  // root first, then its children in order
  std::vector<CallbackRow> callbacks;  // every slot of every element, in tree and walk order
  std::vector<TextRow> texts;
};

constexpr uint32_t kImage = layout::kStaticImage, kText = layout::kString,
                   kSlider = layout::kSlider, kIcon = layout::kIcon, kSprite = layout::kSprite;
constexpr auto kTextRole = CallbackRole::kText, kState = CallbackRole::kState,
               kX = CallbackRole::kX, kY = CallbackRole::kY, kTurn = CallbackRole::kTurn;

const std::map<std::string, KnownLayout> kKnown = {
    {"bexomar", {0xA015, true, {}, false,
                 {{kImage, 4096, 0, 0, 40, 30, 1}, {kText, -1, 0, 0, 40, 30, 6}},
                 {{1, kTextRole, {328, 0, 0}}},
                 {{1, 0x00FFFFFF, 0x00000000, 0x005C5C5C, "Courier New Bold", 400, 1, 0x25, 2}}}},
    {"pilwen", {0, false, {"USER32.dll!wsprintfA"}, false,
                {{kImage, 4096, 0, 0, 76, 63, 1},
                 {kText, -1, 2, 2, 26, 25, 6},
                 {kText, -1, 2, 34, 26, 25, 6},
                 {kText, -1, 32, 2, 26, 25, 6},
                 {kSlider, 8192, 63, 28, 5, 9, 7},
                 {kIcon, 12288, 32, 34, 25, 27, 7, {}, 2}},
                {{1, kTextRole, {3, 0, 0}},
                 {2, kTextRole, {337, 0, 0}},
                 {3, kTextRole, {336, 0, 0}},
                 {4, kX, {0}, 0.0},
                 {4, kY, {318}, -3.0 / 2048.0},
                 {5, kState, {325}}},
                {{1, 0x0090BDE1, 0x00080808, 0x0000FFFF, "Courier New", 400, 1, 0x25, 2},
                 {2, 0x0090BDE1, 0x00080808, 0x0000FFFF, "Courier New", 400, 1, 0x25, 2, {{2, 0, 1}}},
                 {3, 0x0090BDE1, 0x00080808, 0x0000FFFF, "Courier New", 400, 1, 0x25, 2, {{23, 0, 1}}}}}},
    {"tarnok", {0xA133, true, {}, false,
                {{kImage, 4096, 0, 0, 7, 60, 0}, {kSlider, 8192, 1, 29, 5, 3, 7}},
                {{1, kX, {0}, 0.0}, {1, kY, {0}, -15.0 / 1024.0}},
                {}}},
    {"mivoru", {0xA204, true, {"USER32.dll!wsprintfA"}, false,
                {{kImage, 4096, 0, 0, 60, 30, 0}, {kText, -1, 0, 0, 60, 30, 6}},
                {{1, kTextRole, {304, 303, 305}}},
                {{1, 0x0000FFFF, 0x00000000, 0x005C5C5C, "Courier New Bold", 400, 1, 0x25, 5}}}},
    {"zunep", {0xA13A, false, {}, false,
               {{kImage, 4096, 0, 0, 22, 22, 1}, {kIcon, 8192, 0, 0, 22, 22, 7, {{1, 3}}, 2}},
               {{1, kState, {14}}},
               {}}},
    {"hesparno", {0, false, {}, true,
                  {{kImage, 4096, 0, 0, 256, 256, 3}, {kSprite, 8192, 0, 0, 256, 256, 7}},
                  {{1, kX, {0}, 0.0},
                   {1, kY, {78}, 1.0},
                   {1, kTurn, {80}, -1.0}},
                  {}}},
};

// A motion group's scale, by the role of its callback slot; 0 for the rest.
double scale_of(const gaugehost::Element& element, CallbackRole role) {
  auto group = [role](const gaugehost::MotionGroupRecord& x, const gaugehost::MotionGroupRecord& y,
                      const gaugehost::MotionGroupRecord* turn) {
    return role == CallbackRole::kX ? x.scale
           : role == CallbackRole::kY ? y.scale
           : role == CallbackRole::kTurn && turn ? turn->scale
                                                : 0.0;
  };
  return std::visit(gaugehost::overloaded{
                        [](const gaugehost::StaticImage&) { return 0.0; },
                        [](const gaugehost::Text&) { return 0.0; },
                        [](const gaugehost::Icon&) { return 0.0; },
                        [&](const gaugehost::Slider& e) { return group(e.x, e.y, nullptr); },
                        [&](const gaugehost::Sprite& e) { return group(e.x, e.y, &e.turn); },
                    },
                    element);
}

// The gauge list, read once when the tests are registered. A list that
// does not read gives one gauge with no module, whose every test fails with
// the reason (the suite must not vanish), as GaugeList.MatchesTheBuiltModules does.
std::string& gauge_list_error() {
  static std::string error;
  return error;
}

const std::vector<gaugedata::GaugeData>& gauges() {
  static const std::vector<gaugedata::GaugeData> list = [] {
    auto read = gaugedata::read_gauges(e2e::gauges_dir());
    if (read.ok() && !read->empty()) return std::move(read).value();
    gauge_list_error() = read.ok() ? "it lists no gauge" : read.error().message;
    return std::vector<gaugedata::GaugeData>(1);
  }();
  return list;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Runs the host's checks of that name on the gauge (with its gauge.json and
// the rules its callbacks register), each of which must pass.
void expect_checks_pass(const gaugedata::GaugeData& gauge, std::vector<std::string> names,
                        uint64_t values = 0) {
  check::Options options;
  options.recording = coverage::from_environment();
  options.source_places = std::make_shared<gaugehost::SourcePlaces>();
  options.only = names;
  options.gauge = &gauge;
  options.values = values;
  const check::Report report = check::check_module(e2e::module_path(gauge.file()), options);
  std::set<std::string> run;
  for (const check::Outcome& o : report.checks) {
    run.insert(o.group == "callbacks" ? "callbacks" : o.name);
    EXPECT_TRUE(o.passed()) << o.name << (o.run ? "" : " did not run");
    for (const check::Problem& p : o.problems)
      ADD_FAILURE() << o.name << ": " << (p.where.empty() ? "" : p.where + ": ") << p.what;
  }
  for (const std::string& name : names)
    EXPECT_TRUE(run.count(name) || name == "load") << "check " << name << " did not run";
}

// The build made one module per gauge folder, and nothing else.
TEST(GaugeList, MatchesTheBuiltModules) {
  auto read = gaugedata::read_gauges(e2e::gauges_dir());
  ASSERT_TRUE(read.ok()) << read.error().message;
  std::set<std::string> listed, built;
  for (const gaugedata::GaugeData& g : read.value()) listed.insert(g.file());
  for (const auto& entry : std::filesystem::directory_iterator(e2e::gau_dir()))
    if (entry.path().extension() == ".gau") built.insert(entry.path().filename().string());
  EXPECT_EQ(built, listed);
  for (const auto& [module, layout] : kKnown)
    EXPECT_TRUE(listed.count(module + ".gau")) << module << " has a layout here but no folder";
}

class Modules : public ::testing::TestWithParam<gaugedata::GaugeData> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(GetParam().module.empty()) << "the gauge list cannot be read: " << gauge_list_error();
    module_ = e2e::load_module(GetParam().file());
    ASSERT_TRUE(module_);
  }

  // The shipped layout of this gauge, or null for a gauge not in kKnown.
  static const KnownLayout* known() {
    auto it = kKnown.find(GetParam().module);
    return it == kKnown.end() ? nullptr : &it->second;
  }

  uint32_t word(uint32_t address) const {
    auto w = module_->machine().read_u32(address);
    EXPECT_TRUE(w.ok()) << w.error().message;
    return w.ok() ? w.value() : 0xDEADBEEF;
  }

  std::unique_ptr<gaugehost::Module> module_;
};

TEST_P(Modules, ExportsTheTwoRecordsUnderItsFileName) {
  expect_checks_pass(GetParam(), {"load", "exports"});
  const pe::PeImage& image = module_->image();

  // Imports come only from the libraries gauge.json names.
  std::set<std::string> libraries;
  for (const std::string& library : GetParam().imports) libraries.insert(lower(library) + ".dll");
  std::vector<std::string> imports;
  for (const pe::ImportedFunction& f : image.imports) {
    imports.push_back(f.dll + "!" + (f.by_ordinal ? "#" + std::to_string(f.ordinal) : f.name));
    EXPECT_TRUE(libraries.count(lower(f.dll))) << imports.back() << " is not from a library gauge.json names";
  }
  if (known()) {
    EXPECT_EQ(imports, known()->imports);
  }
}

// The check's "version" holds the resource's fixed fields, its language,
// description and product name; beyond it, the version numbers and the set
// of strings, each once (FileVersion and ProductVersion where the gauge
// carries them).
TEST_P(Modules, VersionResource) {
  expect_checks_pass(GetParam(), {"version"});
  ASSERT_TRUE(module_->version().has_value());
  const pe::VersionInfo& v = *module_->version();
  EXPECT_EQ(v.file_version_ms, version_resource::kVersionMs);
  EXPECT_EQ(v.file_version_ls, version_resource::kVersionLs);
  EXPECT_EQ(v.product_version_ms, version_resource::kVersionMs);
  EXPECT_EQ(v.product_version_ls, version_resource::kVersionLs);
  EXPECT_EQ(v.file_date_ms | v.file_date_ls, 0u);

  std::set<std::string> keys;
  for (const auto& [key, value] : v.strings) keys.insert(key);
  const bool version_strings = keys.count("FileVersion") > 0;
  if (known()) {
    EXPECT_EQ(version_strings, known()->version_strings);
  }
  std::set<std::string> expected_keys = {"CompanyName", "FileDescription", "ProductName"};
  if (version_strings) expected_keys.insert({"FileVersion", "ProductVersion"});
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(keys.size(), v.strings.size()) << "each string once";
  if (version_strings) {
    EXPECT_EQ(*v.find("FileVersion"), version_resource::kVersionText);
    EXPECT_EQ(*v.find("ProductVersion"), version_resource::kVersionText);
  }
}

TEST_P(Modules, LinkageAndGaugeHeader) {
  expect_checks_pass(GetParam(), {"header"});
  const uint32_t linkage = module_->linkage_address();
  const auto& h = module_->header();
  EXPECT_EQ(word(linkage + layout::Linkage::gauge_headers), h.address);
  EXPECT_EQ(h.name, GetParam().gauge);
}

// The element tree, two levels deep, rooted in the background picture,
// every element inside it; only a sprite has an origin offset; as loaded,
// every host field and reserved field is zero (the check's "tree"). The
// shipped gauges' trees are exactly as declared.
TEST_P(Modules, ElementTree) {
  expect_checks_pass(GetParam(), {"tree"});
  auto tree = gaugehost::read_tree(module_->machine(), module_->header().root);
  ASSERT_TRUE(tree.ok()) << tree.error().message;
  ASSERT_FALSE(tree->empty());
  const auto& pictures = module_->pictures();
  std::vector<ElementRow> found;
  for (size_t i = 0; i < tree->size(); ++i) {
    SCOPED_TRACE("element " + std::to_string(i));
    const gaugehost::ElementHeaderRecord& e = gaugehost::header_of(tree.value()[i]);
    ElementRow row{e.kind, e.resource_id, e.position_x, e.position_y, 0, 0, e.image_flags};
    for (const auto& f : e.failure_list) row.failures.push_back({f.key, f.action});
    if (const auto* icon = std::get_if<gaugehost::Icon>(&tree.value()[i])) row.states = icon->state_count;
    if (const auto* text = std::get_if<gaugehost::Text>(&tree.value()[i])) {
      row.width = text->box_width;
      row.height = text->box_height;
    } else if (pictures.count(e.resource_id)) {
      row.width = pictures.at(e.resource_id).width;
      row.height = pictures.at(e.resource_id).rows();
    } else {
      ADD_FAILURE() << "no picture " << e.resource_id;
    }
    found.push_back(row);
  }
  // Each callback gauge.json names is at a slot that holds one (and a
  // shipped gauge names every such slot); callbacks of one name are one
  // function, callbacks of two names two. gauge.json may name none: the
  // names then come from the debug copy.
  std::map<std::string, uint32_t> addresses;
  size_t slots_with_callbacks = 0;
  for (size_t i = 0; i < tree->size(); ++i) {
    for (const gaugehost::ElementCallback& c : gaugehost::callbacks_of(tree.value()[i])) {
      SCOPED_TRACE("element " + std::to_string(i) + " " + gaugehost::role_name(c.role));
      const gaugedata::CallbackData* named = nullptr;
      for (const gaugedata::CallbackData& d : GetParam().callbacks)
        if (d.element == i && d.role == gaugehost::role_name(c.role)) named = &d;
      if (named) {
        EXPECT_NE(c.callback, 0u) << "gauge.json names " << named->name << " where the record has none";
      } else if (known() && c.callback) {
        ADD_FAILURE() << "gauge.json names no callback where the record has one";
      }
      if (!named || !c.callback) continue;
      ++slots_with_callbacks;
      const auto at = addresses.emplace(named->name, c.callback).first;
      EXPECT_EQ(at->second, c.callback) << named->name << " at two addresses";
      for (const auto& [name, address] : addresses) {
        if (name != named->name) {
          EXPECT_NE(address, c.callback) << name << " and " << named->name;
        }
      }
    }
  }
  EXPECT_EQ(slots_with_callbacks, GetParam().callbacks.size())
      << "gauge.json names callbacks at slots the tree does not have";

  if (!known()) return;
  const std::vector<ElementRow>& want = known()->elements;
  ASSERT_EQ(found.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("element " + std::to_string(i));
    const gaugehost::ElementHeaderRecord& e = gaugehost::header_of(tree.value()[i]);
    EXPECT_EQ(found[i].kind, want[i].kind);
    EXPECT_EQ(found[i].resource_id, want[i].resource_id);
    EXPECT_EQ(found[i].x, want[i].x);
    EXPECT_EQ(found[i].y, want[i].y);
    EXPECT_EQ(found[i].width, want[i].width);
    EXPECT_EQ(found[i].height, want[i].height);
    EXPECT_EQ(found[i].image_flags, want[i].image_flags);
    EXPECT_EQ(found[i].failures, want[i].failures);
    EXPECT_EQ(e.failures != 0, !want[i].failures.empty());
    EXPECT_EQ(found[i].states, want[i].states);
    const bool sprite = e.kind == layout::kSprite;
    EXPECT_EQ(e.origin_x, sprite ? 128 : 0);
    EXPECT_EQ(e.origin_y, sprite ? 128 : 0);
  }

  // Every callback slot, as each kind's walk gives it, against the table.
  size_t k = 0;
  for (size_t i = 0; i < tree->size(); ++i) {
    for (const gaugehost::ElementCallback& c : gaugehost::callbacks_of(tree.value()[i])) {
      SCOPED_TRACE("element " + std::to_string(i) + " " + gaugehost::role_name(c.role));
      ASSERT_LT(k, known()->callbacks.size()) << "more callback slots than the table's";
      const CallbackRow& want = known()->callbacks[k++];
      EXPECT_EQ(i, want.element);
      EXPECT_EQ(c.role, want.role);
      std::vector<uint32_t> ids;
      for (const gaugehost::VariableRecord& v : c.variables) ids.push_back(v.id);
      EXPECT_EQ(ids, want.variables);
      EXPECT_EQ(bits(scale_of(tree.value()[i], c.role)), bits(want.scale));
    }
  }
  EXPECT_EQ(k, known()->callbacks.size()) << "fewer callback slots than the table's";

  // The text boxes' drawing fields.
  size_t t = 0;
  for (size_t i = 0; i < tree->size(); ++i) {
    const auto* e = std::get_if<gaugehost::Text>(&tree.value()[i]);
    if (!e) continue;
    SCOPED_TRACE("text element " + std::to_string(i));
    ASSERT_LT(t, known()->texts.size()) << "more text boxes than the table's";
    const TextRow& want = known()->texts[t++];
    EXPECT_EQ(i, want.element);
    EXPECT_EQ(e->text_color, want.text_color);
    EXPECT_EQ(e->background_color, want.background_color);
    EXPECT_EQ(e->highlight_color, want.highlight_color);
    EXPECT_EQ(e->font_face, want.font_face);
    EXPECT_EQ(e->font_weight, want.font_weight);
    EXPECT_EQ(e->font_charset, want.font_charset);
    EXPECT_EQ(e->layout_flags, want.layout_flags);
    EXPECT_EQ(e->max_chars, want.max_chars);
    EXPECT_EQ(e->highlight_list == 0, want.highlights.empty());
    std::vector<std::array<int32_t, 3>> highlights;
    for (const gaugehost::HighlightRecord& h : e->highlights)
      highlights.push_back({static_cast<int32_t>(h.selector), h.range_start, h.range_end});
    EXPECT_EQ(highlights, want.highlights);
  }
  EXPECT_EQ(t, known()->texts.size()) << "fewer text boxes than the table's";
}

// In the file, the services request's address word is zero; the host fills
// it at load. (The records' host fields as loaded are the check's "tree".)
TEST_P(Modules, ImportTableAsShipped) {
  std::ifstream in(e2e::module_path(GetParam().file()), std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  auto mapped = pe::map_image(module_->image(), file, module_->image().image_base);
  ASSERT_TRUE(mapped.ok()) << mapped.error().message;
  const uint32_t import_rva = module_->image().find_export("ImportTable")->rva;
  auto shipped = [&](uint32_t offset) {
    const uint8_t* p = mapped->data() + import_rva + offset;
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
  };
  EXPECT_EQ(shipped(0), 0x0Fu) << "the services request";
  EXPECT_EQ(shipped(4), 0u) << "its address word as shipped";
  EXPECT_EQ(shipped(8) | shipped(12), 0u) << "the (0, 0) end";
  EXPECT_EQ(word(module_->import_table_address() + 4), module_->services_table_address());
}

// The entry point returns 1 for every reason and calls nothing; the module
// routines succeed; QueryRoutine forwards the root and returns what its
// service returned; until the host fills ImportTable, every routine returns
// 0 without calling anything (the check's "routines").
TEST_P(Modules, Routines) { expect_checks_pass(GetParam(), {"routines"}); }

// Install and kill make their mouse calls, in order, with the module's list,
// and the list keeps the structure rules (the check's "mouse"); gauge.json
// says whether there is a list; the shipped lists' help numbers, cursors
// and trigger flags are as declared.
TEST_P(Modules, MouseListAndTheRoutinesMouseCalls) {
  expect_checks_pass(GetParam(), {"mouse"});
  ASSERT_TRUE(module_->call_routine(Routine::kInstall, 0x55).ok());
  EXPECT_EQ(module_->mouse_registered(), GetParam().mouse_list);
  if (!GetParam().mouse_list) {
    EXPECT_TRUE(module_->mouse_list().empty());
    return;
  }
  const std::vector<gaugehost::MouseRectRecord>& list = module_->mouse_list();
  ASSERT_FALSE(list.empty());
  if (known()) {
    EXPECT_EQ(list[0].help_id, known()->help_id);
  }
  for (const gaugehost::MouseRectRecord& r : list) {
    if (r.type != layout::kMouseChild) continue;
    EXPECT_THAT(r.cursor, ::testing::AnyOf(1, 2, 5));
    EXPECT_EQ(r.trigger_flags, 0x20000000u);
  }

  // A help-only list: one parent with the help number and nothing else; no
  // pixel of the background lies in a zone, and every one gives the help.
  if (!known() || !known()->help_only) return;
  std::vector<uint32_t> types;
  for (const gaugehost::MouseRectRecord& r : module_->mouse_list()) types.push_back(r.type);
  EXPECT_EQ(types, (std::vector<uint32_t>{layout::kMouseParent, layout::kMouseEndOfParent,
                                          layout::kMouseEndOfList}));
  const auto background = module_->pictures().find(layout::kBackgroundPicture);
  ASSERT_NE(background, module_->pictures().end());
  int zoned = 0, without_help = 0;
  for (int y = 0; y <= background->second.rows(); ++y)
    for (int x = 0; x <= background->second.width; ++x) {
      const gaugehost::MouseHit hit = module_->mouse_at(x, y);
      zoned += hit.child.has_value();
      without_help += hit.help_id != known()->help_id;
    }
  EXPECT_EQ(zoned, 0);
  EXPECT_EQ(without_help, 0);
}

// Pictures: every one a record or an icon or sprite state needs (the
// check's "pictures"); no other, and nothing at N + 1 or N + 2; each in the
// form every shipped picture has.
TEST_P(Modules, PictureNumbering) {
  expect_checks_pass(GetParam(), {"pictures"});
  std::set<uint32_t> bitmaps;
  for (const pe::ResourceEntry& r : module_->image().resources)
    if (r.type == pe::kResourceBitmap) bitmaps.insert(r.id);
  for (uint32_t n : bitmaps) {
    EXPECT_FALSE(bitmaps.count(n + 1)) << "beside " << n;
    EXPECT_FALSE(bitmaps.count(n + 2)) << "beside " << n;
  }
  auto tree = gaugehost::read_tree(module_->machine(), module_->header().root);
  ASSERT_TRUE(tree.ok()) << tree.error().message;
  std::set<uint32_t> expected;
  for (const gaugehost::Element& element : tree.value())
    for (const gaugehost::ElementPicture& p : gaugehost::pictures_of(element))
      expected.insert(static_cast<uint32_t>(p.id));
  EXPECT_EQ(bitmaps, expected);

  auto pictures = e2e::load_pictures(GetParam().file());
  ASSERT_TRUE(pictures.ok()) << pictures.error().message;
  for (const auto& [id, picture] : pictures.value()) {
    SCOPED_TRACE("picture " + std::to_string(id));
    e2e::expect_shipped_form(picture);
  }
  // The shipped gauges' pictures, their sizes and colours: pictures_test.cpp.
}

// Every callback on the edge values and a few thousand random ones, with
// guarded text buffers, under every x87 control word the host may leave,
// against the rule its gauge registers, with the same texts and result bits
// under all of them (the check's "callbacks"); and the module at another
// base runs the same (its "relocation").
TEST_P(Modules, CallbacksAndRelocation) {
  expect_checks_pass(GetParam(), {"callbacks", "relocation"}, 3000);
}

INSTANTIATE_TEST_SUITE_P(EveryGauge, Modules, ::testing::ValuesIn(gauges()),
                         [](const ::testing::TestParamInfo<gaugedata::GaugeData>& info) {
                           return info.param.module.empty() ? std::string("unreadable_gauge_list")
                                                            : info.param.module;
                         });

}  // namespace
