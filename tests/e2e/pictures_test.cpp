// The shipped gauges' pictures as a user sees them: each module's bitmaps,
// read back from the built file the way the host reads them, at their sizes,
// with the colours the gauges' descriptions give at the places they give.
// How each picture is drawn is its gauge's pictures.cpp, which the
// reproducibility test ties to the shipped bitmaps; what every picture must
// be (its form, the numbers the records need) is modules_test.cpp's.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "picture_checks.h"

namespace {

using e2e::Colour;
using e2e::kBlack;

// An inclusive rectangle of pixels, all of one colour.
struct Area {
  // Printed when the area fails, so it should tell a reader which part of the picture is wrong.
  const char* name;
  // Both ends count: "top-left fill" at 1, 1, 27, 29 is 27 by 29 pixels, and a single pixel
  // repeats its coordinates. Were x1 less than x0, or y1 less than y0, the loops would visit
  // nothing and the area would pass.
  int x0, y0, x1, y1;
  Colour colour;
};

// One row of the table in facts(). The fields after areas default to empty, zero or nullopt, which
// SizesAndColoursAreAsDescribed takes as "not stated" and skips. Rows are filled by position, so
// reordering these fields means reordering every row.
struct PictureFacts {
  const char* name;
  const char* module;  // the file in build/gau
  uint32_t id;
  int width, height;
  // Areas may overlap and need not cover the picture. Their coordinates must lie inside width by
  // height, because the pixels are read without a further bounds check in the test.
  std::vector<Area> areas;
  // This is the exact set for the whole picture, so it also catches a stray colour outside every
  // area. The lorvid texture's kNoseGrey and kTongue are checked only here, as no area names them.
  std::set<Colour> colours = {};       // the colours its pixels use, where stated
  size_t colour_count = 0;             // how many distinct colours, where stated
  std::optional<Colour> brightest = {};  // where stated
  // The count runs over the whole picture and so limits pixels that no area covers. The pilwen
  // pointer's areas skip rows 1, 3, 5 and 7, but its total of 25 still takes them in.
  std::optional<std::pair<Colour, int>> pixels_of = {};  // how many pixels of one colour
};

// pilwen
constexpr Colour kPilwenFrame{89, 89, 89}, kPilwenFill{8, 8, 8}, kPilwenTick{146, 146, 146},
    kYellow{255, 255, 0};
// tarnok
constexpr Colour kTapeLine{100, 84, 64}, kTapeFill{8, 8, 8}, kGreen{0, 255, 0};
// zunep
constexpr Colour kLightGrey{202, 207, 210}, kSilver{192, 188, 194};
// hesparno (lorvid)
constexpr Colour kSalmon{255, 131, 87}, kLensBlue{85, 85, 255}, kRimBlue{0, 0, 170},
    kNoseGrey{170, 170, 170}, kTongue{247, 43, 0}, kDisc{1, 1, 1}, kBar{222, 222, 222};

// A one-pixel frame around [x0, x1] x [y0, y1], as its four edges.
std::vector<Area> frame(int x0, int y0, int x1, int y1, Colour colour) {
  // Each corner belongs to two edges and is checked twice, which does no harm as both expect the
  // same colour. The inside is left to separate fill areas.
  return {{"frame top", x0, y0, x1, y0, colour},
          {"frame bottom", x0, y1, x1, y1, colour},
          {"frame left", x0, y0, x0, y1, colour},
          {"frame right", x1, y0, x1, y1, colour}};
}

// Lets a row chain several frames and a list of areas into one vector. The left side is taken by
// value, so each step of the chain extends its own copy and the order of the areas is kept. A bare
// braced list can't be an operand of +, hence the spelled-out std::vector<Area> in the table.
std::vector<Area> operator+(std::vector<Area> a, const std::vector<Area>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<PictureFacts>& facts() {
  // Built on the first call and shared by the tests that use it. Since fields go by position, a
  // row that states pixels_of must first fill colour_count with 0 and brightest with std::nullopt.
  // The totals follow from the areas: pilwen's 10 * 5 + 10 is ten short ticks at x 69 to 73 plus
  // the long one at x 64 to 73, and zunep's 156 is 2 * (6 + 8 + 10 + 12) + 6 * 14.
  static const std::vector<PictureFacts> rows = {
      {"bexomar plate", "bexomar.gau", 4096, 40, 30, {{"all", 0, 0, 39, 29, kBlack}}, {kBlack}},
      {"mivoru plate", "mivoru.gau", 4096, 60, 30, {{"all", 0, 0, 59, 29, kBlack}}, {kBlack}},

      {"pilwen background", "pilwen.gau", 4096, 76, 63,
       frame(0, 0, 28, 30, kPilwenFrame) +
           frame(30, 0, 58, 30, kPilwenFrame) +
           frame(0, 32, 28, 62, kPilwenFrame) +
           frame(30, 32, 58, 62, kPilwenFrame) +
           frame(60, 0, 75, 62, kPilwenFrame) +
           std::vector<Area>{
               {"top-left fill", 1, 1, 27, 29, kPilwenFill},
               {"top-right fill", 31, 1, 57, 29, kPilwenFill},
               {"bottom-left fill", 1, 33, 27, 61, kPilwenFill},
               {"bottom-right fill", 31, 33, 57, 61, kPilwenFill},
               {"gap column 29", 29, 0, 29, 62, kBlack},
               {"gap column 59", 59, 0, 59, 62, kBlack},
               {"gap row 31", 0, 31, 59, 31, kBlack},
               {"strip fill above the first tick", 61, 1, 74, 5, kPilwenFill},
               {"strip fill left of the short ticks", 61, 6, 68, 30, kPilwenFill},
               {"strip fill right of the ticks", 74, 6, 74, 56, kPilwenFill},
               {"strip fill below the last tick", 61, 57, 74, 61, kPilwenFill},
               {"tick row 6", 69, 6, 73, 6, kPilwenTick},
               {"tick row 11", 69, 11, 73, 11, kPilwenTick},
               {"tick row 16", 69, 16, 73, 16, kPilwenTick},
               {"tick row 21", 69, 21, 73, 21, kPilwenTick},
               {"tick row 26", 69, 26, 73, 26, kPilwenTick},
               {"long tick row 31", 64, 31, 73, 31, kPilwenTick},
               {"tick row 36", 69, 36, 73, 36, kPilwenTick},
               {"tick row 41", 69, 41, 73, 41, kPilwenTick},
               {"tick row 46", 69, 46, 73, 46, kPilwenTick},
               {"tick row 51", 69, 51, 73, 51, kPilwenTick},
               {"tick row 56", 69, 56, 73, 56, kPilwenTick},
               {"between two ticks", 69, 7, 73, 10, kPilwenFill},
           },
       {kBlack, kPilwenFrame, kPilwenFill, kPilwenTick},
       0, std::nullopt, std::pair{kPilwenTick, 10 * 5 + 10}},
      {"pilwen pointer", "pilwen.gau", 8192, 5, 9,
       {{"row 0", 0, 0, 0, 0, kPilwenTick}, {"right of row 0", 1, 0, 4, 0, kBlack},
        {"row 2", 0, 2, 2, 2, kPilwenTick}, {"right of row 2", 3, 2, 4, 2, kBlack},
        {"row 4, the tip", 0, 4, 4, 4, kPilwenTick},
        {"row 6", 0, 6, 2, 6, kPilwenTick}, {"right of row 6", 3, 6, 4, 6, kBlack},
        {"row 8", 0, 8, 0, 8, kPilwenTick}, {"right of row 8", 1, 8, 4, 8, kBlack}},
       {kBlack, kPilwenTick}, 0, std::nullopt, std::pair{kPilwenTick, 1 + 2 + 3 + 4 + 5 + 4 + 3 + 2 + 1}},
      {"pilwen lamp", "pilwen.gau", 12288, 25, 27, {{"all", 0, 0, 24, 26, kYellow}}, {kYellow}},
      {"pilwen lamp's companion", "pilwen.gau", 12291, 2, 2, {{"all", 0, 0, 1, 1, kBlack}}, {kBlack}},

      {"tarnok tape", "tarnok.gau", 4096, 7, 60,
       frame(0, 0, 6, 59, kTapeLine) +
           std::vector<Area>{{"line row 29", 0, 29, 6, 29, kTapeLine},
                             {"line row 41", 0, 41, 6, 41, kTapeLine},
                             {"fill rows 1-28", 1, 1, 5, 28, kTapeFill},
                             {"fill rows 30-40", 1, 30, 5, 40, kTapeFill},
                             {"fill rows 42-58", 1, 42, 5, 58, kTapeFill}},
       {kTapeLine, kTapeFill}},
      {"tarnok pointer", "tarnok.gau", 8192, 5, 3,
       {{"row 0", 0, 0, 4, 0, kBlack}, {"row 1", 0, 1, 4, 1, kGreen}, {"row 2", 0, 2, 4, 2, kBlack}},
       {kBlack, kGreen}},

      {"zunep button", "zunep.gau", 4096, 22, 22,
       {{"top-left corner", 0, 0, 1, 1, kBlack},
        {"top-right corner", 20, 0, 21, 1, kBlack},
        {"bottom-left corner", 0, 20, 1, 21, kBlack},
        {"bottom-right corner", 20, 20, 21, 21, kBlack},
        {"the rim's top, brightest", 10, 3, 10, 3, kSilver}},
       {}, 73, kSilver},
      {"zunep light", "zunep.gau", 8192, 22, 22,
       {{"row 4", 8, 4, 13, 4, kLightGrey},   {"row 5", 7, 5, 14, 5, kLightGrey},
        {"row 6", 6, 6, 15, 6, kLightGrey},   {"row 7", 5, 7, 16, 7, kLightGrey},
        {"rows 8-13", 4, 8, 17, 13, kLightGrey},
        {"row 14", 5, 14, 16, 14, kLightGrey}, {"row 15", 6, 15, 15, 15, kLightGrey},
        {"row 16", 7, 16, 14, 16, kLightGrey}, {"row 17", 8, 17, 13, 17, kLightGrey},
        {"above the disc", 0, 0, 21, 3, kBlack}, {"below the disc", 0, 18, 21, 21, kBlack},
        {"left of the disc", 0, 0, 3, 21, kBlack}, {"right of the disc", 18, 0, 21, 21, kBlack}},
       {kBlack, kLightGrey}, 0, std::nullopt, std::pair{kLightGrey, 156}},
      {"zunep light's companion", "zunep.gau", 8195, 22, 22, {{"all", 0, 0, 21, 21, kBlack}}, {kBlack}},

      {"lorvid field", "hesparno.gau", 4096, 256, 256, {{"all", 0, 0, 255, 255, kBlack}}, {kBlack}},
      {"lorvid texture", "hesparno.gau", 8192, 256, 256,
       {{"left of the band", 0, 0, 63, 255, kBlack},
        {"right of the band", 193, 0, 255, 255, kBlack},
        {"top row of the band", 64, 0, 188, 0, kSalmon},
        {"band above the face", 64, 1, 192, 89, kSalmon},
        {"band below the face", 64, 167, 192, 255, kSalmon},
        {"band left of the face", 64, 90, 75, 166, kSalmon},
        {"band right of the face", 183, 90, 192, 166, kSalmon},
        {"left lens", 106, 100, 106, 100, kLensBlue},
        {"right lens", 150, 100, 150, 100, kLensBlue},
        {"left lens's rim", 96, 100, 96, 100, kRimBlue},
        {"right lens's rim", 160, 100, 160, 100, kRimBlue},
        {"the nose, widest", 118, 123, 138, 123, kBlack},
        {"left of the nose", 117, 123, 117, 123, kSalmon},
        {"the mouth's corners", 104, 140, 104, 140, kBlack},
        {"the line from nose to mouth", 127, 133, 129, 139, kBlack}},
       {kBlack, kSalmon, kLensBlue, kRimBlue, kNoseGrey, kTongue}},
      {"lorvid texture's companion", "hesparno.gau", 8195, 256, 256,
       {{"top-left corner", 0, 0, 0, 0, kBlack},
        {"top-right corner", 255, 0, 255, 0, kBlack},
        {"bottom-left corner", 0, 255, 0, 255, kBlack},
        {"bottom-right corner", 255, 255, 255, 255, kBlack},
        {"the disc's middle", 128, 100, 128, 100, kDisc},
        {"the disc meets the top edge", 128, 0, 128, 0, kDisc},
        {"the disc meets the bottom edge", 127, 255, 127, 255, kDisc},
        {"the disc meets the left edge", 0, 127, 0, 127, kDisc},
        {"the disc meets the right edge", 255, 128, 255, 128, kDisc},
        {"left bar", 40, 124, 55, 126, kBar},
        {"middle bar", 120, 124, 135, 126, kBar},
        {"right bar", 200, 124, 215, 126, kBar}},
       {kBlack, kDisc, kBar}, 0, std::nullopt, std::pair{kBar, 3 * 16 * 3}},
  };
  return rows;
}

// The table is the full list for each module it names: a bitmap added to a module fails here until
// it has a row. A module with no row is never opened.
TEST(Pictures, EachModuleCarriesItsPicturesAndNoOther) {
  std::map<std::string, std::set<uint32_t>> want;
  // Keyed by std::string, so rows group by the text of the module name and not by pointer. For
  // pilwen.gau this gathers 4096, 8192, 12288 and 12291.
  for (const PictureFacts& row : facts()) want[row.module].insert(row.id);
  for (const auto& [module, ids] : want) {
    SCOPED_TRACE(module);
    auto pictures = e2e::load_pictures(module);
    // A failed ASSERT ends the whole test, so modules later in the map's order are not looked at.
    ASSERT_TRUE(pictures.ok()) << pictures.error().message;
    std::set<uint32_t> held;
    for (const auto& [id, picture] : pictures.value()) held.insert(id);
    // Comparing whole sets finds both a missing number and an extra one. A number held twice has
    // already failed in load_pictures.
    EXPECT_EQ(held, ids);
  }
}

TEST(Pictures, SizesAndColoursAreAsDescribed) {
  // Keeps each module's pictures after the first row that needs them, so a file with several rows
  // is read and parsed once.
  std::map<std::string, e2e::ModulePictures> loaded;
  for (const PictureFacts& row : facts()) {
    SCOPED_TRACE(row.name);
    auto it = loaded.find(row.module);
    if (it == loaded.end()) {
      auto pictures = e2e::load_pictures(row.module);
      ASSERT_TRUE(pictures.ok()) << pictures.error().message;
      // The pictures are moved into the cache, and the iterator is set to the new entry because
      // find had returned end().
      it = loaded.emplace(row.module, std::move(pictures).value()).first;
    }
    // Must come before at(), which throws on a missing key.
    ASSERT_TRUE(it->second.count(row.id)) << "no bitmap " << row.id;
    const pe::Bitmap& b = it->second.at(row.id).bitmap;
    // The sizes are asserted, not just expected, because the areas below read pixels at fixed
    // coordinates that are only in range when the size is right.
    ASSERT_EQ(b.width, row.width);
    ASSERT_EQ(b.rows(), row.height);

    for (const Area& area : row.areas) {
      int wrong = 0;
      Colour first_wrong{};
      // The increment sits behind &&, so it runs only for a differing pixel, and only the first
      // sees the old value 0. With three wrong pixels, wrong ends at 3 and first_wrong holds the
      // first in row order. This gives one message per area instead of one per pixel.
      for (int y = area.y0; y <= area.y1; ++y)
        for (int x = area.x0; x <= area.x1; ++x)
          if (e2e::colour_at(b, x, y) != area.colour && wrong++ == 0) first_wrong = e2e::colour_at(b, x, y);
      EXPECT_EQ(wrong, 0) << area.name << ": " << wrong << " pixels are not "
                          << testing::PrintToString(area.colour) << ", the first "
                          << testing::PrintToString(first_wrong);
    }
    // Taken from the indices the pixels use, not from the whole palette, whose unused entries are
    // black and would add a colour the picture doesn't show.
    const std::set<Colour> in_use = e2e::colours_in_use(b);
    if (!row.colours.empty()) {
      EXPECT_EQ(in_use, row.colours);
    }
    // Two palette entries holding the same colour would leave the first count at 73 for the zunep
    // button but raise the second to 74.
    if (row.colour_count) {
      EXPECT_EQ(in_use.size(), row.colour_count);
      // Each colour at one palette entry: as many entries in use as colours.
      EXPECT_EQ(std::set<uint8_t>(b.pixels.begin(), b.pixels.end()).size(), row.colour_count);
    }
    if (row.brightest) {
      // Brightness is the plain sum r + g + b, 574 for kSilver. Another colour with an equal sum
      // passes.
      for (const Colour& c : in_use) EXPECT_LE(c.sum(), row.brightest->sum()) << testing::PrintToString(c);
      // Without this, a picture darker than the stated colour throughout would pass the loop
      // above.
      EXPECT_TRUE(in_use.count(*row.brightest));
    }
    if (row.pixels_of) {
      int n = 0;
      // The comparison binds tighter than +=, so each matching pixel adds 1.
      for (int y = 0; y < b.rows(); ++y)
        for (int x = 0; x < b.width; ++x) n += e2e::colour_at(b, x, y) == row.pixels_of->first;
      EXPECT_EQ(n, row.pixels_of->second) << "pixels of " << testing::PrintToString(row.pixels_of->first);
    }
  }
}

// The palette places the descriptions give beyond black at index 0 (the
// form modules_test.cpp checks): lorvid's disc at index 14, and the
// pictures that are palette index 0 throughout.
TEST(Pictures, PaletteIndicesWhereDescribed) {
  // Indices are checked apart from colours because several palette entries can be the same black:
  // a pixel at another black entry would pass the colour test yet fail here.
  struct Row {
    const char* name;
    const char* module;
    uint32_t id;
    // Left at 0, 0 and not read when throughout is true.
    int x, y;         // one pixel, unless the picture is that index throughout
    bool throughout;
    uint8_t index;
  };
  static const Row rows[] = {
      {"lorvid's disc", "hesparno.gau", 8195, 128, 100, false, 14},
      {"lorvid's companion's corner", "hesparno.gau", 8195, 0, 0, false, 0},
      {"lorvid's field", "hesparno.gau", 4096, 0, 0, true, 0},
      {"zunep's light's companion", "zunep.gau", 8195, 0, 0, true, 0},
      {"bexomar's plate", "bexomar.gau", 4096, 0, 0, true, 0},
      {"mivoru's plate", "mivoru.gau", 4096, 0, 0, true, 0},
  };
  // Each row loads its module afresh, so hesparno.gau is read three times. The bitmap reference
  // below points into that row's own result and is valid only within the iteration.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pictures = e2e::load_pictures(row.module);
    ASSERT_TRUE(pictures.ok()) << pictures.error().message;
    ASSERT_TRUE(pictures->count(row.id));
    const pe::Bitmap& b = pictures->at(row.id).bitmap;
    if (!row.throughout) {
      EXPECT_EQ(b.index_at(row.x, row.y), row.index);
      continue;
    }
    int others = 0;
    // Goes over the stored indices directly, so no coordinates or sizes are needed; each index
    // that differs adds 1.
    for (uint8_t index : b.pixels) others += index != row.index;
    // The cast to int makes the message show a number, as a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(others, 0) << "pixels not at index " << int(row.index);
  }
}

}  // namespace
