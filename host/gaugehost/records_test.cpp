// The records and mouse-list readers on a bare guest machine: one valid
// gauge's records (a root, a text box with its lists, a mouse list), then one
// change per row and the error it must give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gaugehost/elements/element.h"
#include "gaugehost/mouse.h"
#include "framework/layout.h"

namespace gaugehost {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

// The fixture maps 0x500000 up to 0x508000 and writes its records there; kUnmapped lies beyond
// that, for rows that need a failing read.
constexpr uint32_t kBase = 0x00500000;
constexpr uint32_t kSize = 0x8000;
constexpr uint32_t kUnmapped = 0x00F00000;

// Where each record lies, from kBase.
constexpr uint32_t kRoot = 0x000;        // static image, the text box its one child
constexpr uint32_t kText = 0x100;        // text box with a failure and a highlight list
constexpr uint32_t kChildren = 0x300;    // the root's child list
constexpr uint32_t kFailures = 0x340;
constexpr uint32_t kHighlights = 0x360;
constexpr uint32_t kMouseWord = 0x3F0;   // the mouse list's address, as a gauge hands it over
constexpr uint32_t kMouse = 0x400;       // parent, child, end of parent, end of list
constexpr uint32_t kChain = 0x1000;      // ten static images, each the next one's parent; unlinked
// Must hold a static image record and the 8-byte child list placed right after it. Ten strides end
// at 0x1500, short of kFiller.
constexpr uint32_t kChainStride = 0x80;
constexpr uint32_t kFiller = 0x2000;     // 4 KiB of 0x01 bytes: a list with no end
constexpr uint32_t kEndless = 0x3000;    // a parent and 300 children with no end record

// Spells out little-endian order byte by byte: 0x00500100 becomes 00 01 50 00.
Bytes word(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

Bytes words(std::initializer_list<uint32_t> list) {
  Bytes out;
  for (uint32_t v : list) {
    const Bytes w = word(v);
    out.insert(out.end(), w.begin(), w.end());
  }
  return out;
}

// Builds one record as eleven words in the order of the layout's fields, the last two being the
// reserved ones. Lists are made by joining these end to end, so the length has to equal
// layout::MouseRect::size.
Bytes mouse_rect(uint32_t type, int32_t x, int32_t y, int32_t w, int32_t h, int32_t cursor,
                 uint32_t help, uint32_t flags, uint32_t event) {
  return words({type, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                static_cast<uint32_t>(cursor), help, flags, event, 0, 0});
}

// Holds a machine with a complete set of valid records. build() can be called again at any time to
// replace the machine, which is how a test drops the changes it made. A failed ASSERT in a helper
// leaves only that helper, though the test still counts as failed.
class RecordsFixture : public ::testing::Test {
 protected:
  void SetUp() override { build(); }

  // A fresh machine holding the valid records.
  void build() {
    auto created = guest::Machine::create();
    ASSERT_TRUE(created.ok()) << created.error().message;
    machine_ = std::move(created).value();
    auto mapped = machine_->map(kBase, kSize, guest::kRead | guest::kWrite, "records");
    ASSERT_TRUE(mapped.ok()) << mapped.error().message;

    namespace H = layout::ElementHeader;
    namespace S = layout::StringElement;
    // Only the words that matter are written; the rest, reserved words among them, are expected to
    // read as zero from the fresh mapping.
    put(kRoot + H::kind, word(layout::kStaticImage));
    put(kRoot + H::resource_id, word(layout::kBackgroundPicture));
    put(kRoot + H::children, word(kBase + kChildren));
    put(kText + H::kind, word(layout::kString));
    put(kText + H::resource_id, word(static_cast<uint32_t>(-1)));
    put(kText + H::failures, word(kBase + kFailures));
    put(kText + S::sources + layout::ModuleVariable::id, word(328));
    put(kText + S::box_width, words({40, 30}));
    const char face[] = "Courier New";
    // sizeof counts the closing NUL, which the reader insists on finding within the field's 32
    // bytes.
    put(kText + S::font_face, Bytes(face, face + sizeof face));
    put(kText + S::max_chars, word(2));
    put(kText + S::highlight_list, word(kBase + kHighlights));
    put(kChildren, words({kBase + kText, 0}));
    // One (key, action) entry, then the (0, 0) pair that ends the list.
    put(kFailures, words({1, 3, 0, 0}));
    // Entries of three words: one highlight, then the all-zero record.
    put(kHighlights, words({2, 0, 1, 0, 0, 0}));

    put(kMouseWord, word(kBase + kMouse));
    // The child at (5, 5) sits in a parent at (2, 2), so its gauge position is (7, 7).
    Bytes mouse = mouse_rect(layout::kMouseParent, 2, 2, 40, 30, -1, 0xA015, 0, 0);
    for (const Bytes& r : {mouse_rect(layout::kMouseChild, 5, 5, 10, 10, 1, 0, 0x20000000, 0x10),
                           mouse_rect(layout::kMouseEndOfParent, 0, 0, 0, 0, -1, 0, 0, 0),
                           mouse_rect(layout::kMouseEndOfList, 0, 0, 0, 0, -1, 0, 0, 0)})
      mouse.insert(mouse.end(), r.begin(), r.end());
    put(kMouse, mouse);

    for (uint32_t i = 0; i < 10; ++i) {
      const uint32_t at = kChain + i * kChainStride;
      put(at + H::kind, word(layout::kStaticImage));
      // The tenth image gets no child list, so the chain ends there. The others each point to a
      // list of one address and a null, stored directly behind the record.
      if (i + 1 < 10) {
        put(at + H::children, word(kBase + at + layout::StaticImageElement::size));
        put(at + layout::StaticImageElement::size, words({kBase + at + kChainStride, 0}));
      }
    }
    // No word here is zero, so neither a null nor an all-zero entry turns up. The walk reads at
    // most 65 entries, which stays inside the 4 KiB for the lists aimed here, so the entry limit
    // is what fails and not the read.
    put(kFiller, Bytes(0x1000, 0x01));
    Bytes endless = mouse_rect(layout::kMouseParent, 0, 0, 40, 30, -1, 0, 0, 0);
    // The walk gives up after 256 records, the parent and 255 children, well before this data runs
    // out.
    for (int i = 0; i < 300; ++i) {
      const Bytes child = mouse_rect(layout::kMouseChild, 1, 1, 2, 2, 1, 0, 0, 0);
      endless.insert(endless.end(), child.begin(), child.end());
    }
    put(kEndless, endless);
  }

  // Takes an offset from kBase and checks it against the mapping, so a misplaced record fails here
  // and not later as a puzzling read error.
  void put(uint32_t offset, const Bytes& bytes) {
    ASSERT_LE(offset + bytes.size(), kSize);
    ASSERT_TRUE(machine_->write(kBase + offset, bytes).ok());
  }

  // Follows the pointer at kMouseWord instead of using kMouse, so a row can swap in another list
  // by overwriting that one word.
  common::Result<std::vector<MouseRectRecord>> mouse_list() const {
    HOST_TRY_ASSIGN(address, machine_->read_u32(kBase + kMouseWord));
    return read_mouse_list(*machine_, address);
  }

  std::unique_ptr<guest::Machine> machine_;
};

// Guards the table below: if the unchanged records did not read cleanly, a row's error would prove
// nothing about its change.
TEST_F(RecordsFixture, TheFixtureReadsWhole) {
  auto tree = read_tree(*machine_, kBase + kRoot);
  ASSERT_TRUE(tree.ok()) << tree.error().message;
  ASSERT_EQ(tree->size(), 2u);
  // The root comes first in the tree, so index 1 is its child.
  ASSERT_TRUE(std::holds_alternative<Text>(tree.value()[1]));
  const Text& text = std::get<Text>(tree.value()[1]);
  EXPECT_EQ(text.font_face, "Courier New");
  ASSERT_EQ(text.header.failure_list.size(), 1u);
  ASSERT_EQ(text.highlights.size(), 1u);
  EXPECT_TRUE(text.header.reserved_nonzero.empty());

  auto list = mouse_list();
  ASSERT_TRUE(list.ok()) << list.error().message;
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[1].gauge_x, 7);
}

// Which reader a row's change is meant to break.
enum class Reads { kTree, kMouseList };

struct BrokenRow {
  const char* name;
  Reads reads;
  uint32_t offset;  // from kBase
  Bytes bytes;      // written there over the valid records
  const char* error;
};

namespace H = layout::ElementHeader;
namespace S = layout::StringElement;
namespace M = layout::MouseRect;
// Step from one mouse record to the next when aiming a change.
constexpr uint32_t kRect = M::size;

// Messages count records from 1 while offsets count from 0, so kMouse + 2 * kRect is "record 3".
// That row turns the end of parent into the end of the list, leaving one parent open; changing
// record 4 instead comes after the parent has closed, so a new parent there is a second outermost
// one. The out-of-range row gives the child x 0x7FFFFFFF, and the parent's 2 makes 2147483649,
// with y at 5 + 2 = 7.
const BrokenRow kBrokenRows[] = {
    {"kind no host draws", Reads::kTree, kText + H::kind, word(1),
     "kind 1 is not one this host draws"},
    {"font face without its NUL", Reads::kTree, kText + S::font_face, Bytes(32, 'A'),
     "string element at 0x500100: font face has no NUL within its 32 bytes"},
    {"max_chars below zero", Reads::kTree, kText + S::max_chars, word(static_cast<uint32_t>(-1)),
     "max_chars -1 is outside 0 .. 256"},
    {"max_chars past the limit", Reads::kTree, kText + S::max_chars, word(257),
     "max_chars 257 is outside 0 .. 256"},
    {"failure list without its end", Reads::kTree, kText + H::failures, word(kBase + kFiller),
     "failure list at 0x502000: no (0, 0) entry within 64 entries"},
    {"failure list outside guest memory", Reads::kTree, kText + H::failures, word(kUnmapped),
     "failure list at 0xf00000, entry 1"},
    {"highlight list without its end", Reads::kTree, kText + S::highlight_list,
     word(kBase + kFiller), "highlight list at 0x502000: no all-zero record within 64 entries"},
    {"child list without its null", Reads::kTree, kRoot + H::children, word(kBase + kFiller),
     "child list at 0x502000: no null entry within 64 entries"},
    {"child outside guest memory", Reads::kTree, kChildren, word(kUnmapped),
     "element at 0xf00000"},
    {"tree that loops", Reads::kTree, kChildren, word(kBase + kRoot),
     "element at 0x500000 is reached twice"},
    {"depth past the limit", Reads::kTree, kChildren, word(kBase + kChain),
     "deeper than 8 levels"},
    {"child outside any parent", Reads::kMouseList, kMouse + M::type, word(layout::kMouseChild),
     "record 1: child outside any parent"},
    {"end of parent with none open", Reads::kMouseList, kMouse + M::type,
     word(layout::kMouseEndOfParent), "record 1: end of parent with no open parent"},
    {"unknown rectangle type", Reads::kMouseList, kMouse + kRect + M::type, word(7),
     "record 2: type 7 is not 0 to 3"},
    {"end of list inside a parent", Reads::kMouseList, kMouse + 2 * kRect + M::type,
     word(layout::kMouseEndOfList), "record 3: list ends with 1 parent(s) still open"},
    {"second outermost parent", Reads::kMouseList, kMouse + 3 * kRect + M::type,
     word(layout::kMouseParent), "record 4: a second outermost parent"},
    {"child beyond the 32-bit range", Reads::kMouseList, kMouse + kRect + M::x,
     word(0x7FFFFFFF), "record 2: position (2147483649, 7) inside its parents is out of range"},
    {"list without its end record", Reads::kMouseList, kMouseWord, word(kBase + kEndless),
     "mouse list at 0x503000: no end record within 255 entries"},
    {"list outside guest memory", Reads::kMouseList, kMouseWord, word(kUnmapped),
     "mouse list at 0xf00000, entry 1"},
};

TEST_F(RecordsFixture, OneChangeGivesItsError) {
  for (const BrokenRow& row : kBrokenRows) {
    SCOPED_TRACE(row.name);
    // Starts each row from valid records again; otherwise an earlier row's damage could raise its
    // error first.
    build();
    put(row.offset, row.bytes);
    if (row.reads == Reads::kTree) {
      auto tree = read_tree(*machine_, kBase + kRoot);
      // Has to stop the test, because the next line asks for an error that a successful read does
      // not have.
      ASSERT_FALSE(tree.ok()) << "read whole";
      EXPECT_THAT(tree.error().message, HasSubstr(row.error));
    } else {
      auto list = mouse_list();
      ASSERT_FALSE(list.ok()) << "read whole";
      EXPECT_THAT(list.error().message, HasSubstr(row.error));
    }
  }
}

// A text box fits when it lies wholly inside the background; its edge may
// touch the background's.
TEST(TextBoxFit, BoxesAgainstA40By30Background) {
  struct Row {
    const char* name;
    int32_t x, y, width, height;
    bool fits;
  };
  // The edge rows miss by one: 21 + 20 is 41 against a width of 40, and 21 + 10 is 31 against a
  // height of 30. With negative width, 10 - 5 still lands inside, so the right edge alone would
  // not rule it out. The last row's x + width does not fit in 32 bits and must not wrap into a
  // fit.
  const Row rows[] = {
      {"the whole background", 0, 0, 40, 30, true},
      {"inside", 5, 5, 20, 10, true},
      {"one pixel past the right edge", 21, 0, 20, 10, false},
      {"one pixel past the bottom edge", 0, 21, 10, 10, false},
      {"left of the background", -1, 0, 10, 10, false},
      {"above the background", 0, -1, 10, 10, false},
      {"negative width", 10, 10, -5, 5, false},
      {"far past the edge", 0x7FFFFFF0, 0, 0x7FFFFFF0, 1, false},
  };
  pe::Bitmap background;
  background.width = 40;
  background.height = 30;
  // The background is found by picture number, so the key here and the root's resource_id below
  // have to agree.
  const std::map<int32_t, pe::Bitmap> pictures{{layout::kBackgroundPicture, background}};
  StaticImage root;
  root.header.resource_id = layout::kBackgroundPicture;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Text box;
    box.header.kind = layout::kString;
    box.header.position_x = row.x;
    box.header.position_y = row.y;
    box.box_width = row.width;
    box.box_height = row.height;
    // The order fixes the index in the message: the root is element 0 and the box element 1.
    const std::vector<Element> tree{root, box};
    const std::vector<std::string> outside = text_boxes_outside_background(tree, pictures);
    EXPECT_EQ(outside.empty(), row.fits);
    // The EXPECT above does not stop the test, so front() needs its own check that there is a
    // message.
    if (!row.fits && !outside.empty()) {
      EXPECT_THAT(outside.front(), HasSubstr("element 1"));
      EXPECT_THAT(outside.front(), HasSubstr("40 x 30 background"));
    }
  }
}

}  // namespace
}  // namespace gaugehost
