// Each element kind's own account of the pictures it needs: the icon's rule
// for which picture a state shows, its cap on the states it lists, and the
// kinds that need one picture, two or none.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "gaugehost/elements/element.h"

namespace gaugehost {
namespace {

Element icon(int32_t resource_id, int32_t state_count) {
  Icon e;
  e.header.kind = layout::kIcon;
  e.header.resource_id = resource_id;
  e.state_count = state_count;
  return e;
}

template <class Kind>
Element of_kind(int32_t resource_id) {
  Kind e;
  e.header.kind = Kind::kKind;
  e.header.resource_id = resource_id;
  return e;
}

std::vector<int64_t> ids(const Element& e) {
  std::vector<int64_t> out;
  for (const ElementPicture& p : pictures_of(e)) out.push_back(p.id);
  return out;
}

TEST(ElementPictures, EachKindNamesThePicturesItNeeds) {
  struct Row {
    const char* name;
    Element element;
    std::vector<int64_t> ids;
    const char* last_what;  // what the last picture is for
  };
  const Row rows[] = {
      {"a static image: the record's", of_kind<StaticImage>(4096), {4096}, "the record"},
      {"a slider: the record's", of_kind<Slider>(8192), {8192}, "the record"},
      {"a text: none", of_kind<Text>(8192), {}, ""},
      {"a sprite: the texture and its companion", of_kind<Sprite>(8192), {8192, 8195},
       "the sprite's companion"},
      {"an icon: state s shows resource_id + 3 s", icon(12288, 3), {12288, 12291, 12294}, "state 2"},
      {"an icon without states", icon(8192, 0), {}, ""},
      {"an icon with a negative count", icon(8192, -5), {}, ""},
      {"past the resource numbers", icon(INT32_MAX, 2), {INT32_MAX, int64_t{INT32_MAX} + 3}, "state 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ids(row.element), row.ids);
    const std::vector<ElementPicture> pictures = pictures_of(row.element);
    if (!pictures.empty()) EXPECT_EQ(pictures.back().what, row.last_what);
  }
}

// The count is the module's word: the list stops at kMaxIconStates.
TEST(ElementPictures, AnIconListsAtMostItsCapOfStates) {
  const std::vector<int64_t> listed = ids(icon(8192, INT32_MAX));
  ASSERT_EQ(listed.size(), static_cast<size_t>(kMaxIconStates));
  EXPECT_EQ(listed.back(), 8192 + 3 * int64_t{kMaxIconStates - 1});
}

TEST(ElementPictures, FindPictureRefusesNumbersNoResourceHas) {
  std::map<int32_t, pe::Bitmap> pictures;
  pictures[INT32_MAX] = pe::Bitmap{};
  EXPECT_NE(find_picture(pictures, INT32_MAX), nullptr);
  EXPECT_EQ(find_picture(pictures, int64_t{INT32_MAX} + 1), nullptr);
  EXPECT_EQ(find_picture(pictures, int64_t{INT32_MAX} - (int64_t{1} << 32)), nullptr);  // wraps to INT32_MAX
}

}  // namespace
}  // namespace gaugehost
