/*
 * Follows the version resource of the built gauge module from file bytes through parse, map_image,
 * find_resource and resource_bytes to parse_version, then pins the decoded fields. A step whose
 * result is dereferenced later is guarded by an ASSERT, so a failure stops the test there.
 */
#include "pe/version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pe/pe_image.h"
#include "test_module.h"

namespace pe {
namespace {

using namespace pe::testing;
using ::testing::ElementsAre;
using ::testing::Pair;

TEST(Version, MivoruCarriesTheSharedVersionResource) {
  ASSERT_FALSE(mivoru().empty()) << "cannot read " << module_path("mivoru.gau");
  auto image = parse(mivoru());
  ASSERT_TRUE(image.ok()) << image.error().message;
  // resource_bytes works on a mapped image, not on the file, so the module has to be laid out
  // first.
  auto mapped = map_image(*image, mivoru(), image->image_base);
  ASSERT_TRUE(mapped.ok()) << mapped.error().message;
  const ResourceEntry* entry = image->find_resource(kResourceVersion, 1);
  ASSERT_NE(entry, nullptr);
  auto bytes = resource_bytes(*image, *mapped, *entry);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;

  auto info = parse_version(*bytes);
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_EQ(info->file_version_ms, 0x00010000u);  // 1.0
  EXPECT_EQ(info->file_version_ls, 0u);           // .0.0
  EXPECT_EQ(info->product_version_ms, 0x00010000u);
  EXPECT_EQ(info->product_version_ls, 0u);
  EXPECT_EQ(info->file_flags_mask, 0x3Fu);
  EXPECT_EQ(info->file_flags, 0u);
  EXPECT_EQ(info->file_os, 0x00010004u);
  EXPECT_EQ(info->file_type, 1u);
  EXPECT_EQ(info->file_subtype, 0u);
  EXPECT_EQ(info->file_date_ms, 0u);
  EXPECT_EQ(info->file_date_ls, 0u);

  EXPECT_EQ(info->string_block, "040904b0");
  ASSERT_EQ(info->strings.size(), 3u);
  EXPECT_EQ(info->strings[0].first, "CompanyName");
  EXPECT_FALSE(info->strings[0].second.empty());
  // The stored text may count its terminator in the value length; the decoded string must end
  // before it.
  EXPECT_EQ(info->strings[0].second.find('\0'), std::string::npos);
  EXPECT_THAT(info->strings[1], Pair("FileDescription", "Flight Simulator 98 Gauge"));
  EXPECT_THAT(info->strings[2], Pair("ProductName", "mivoru"));
  ASSERT_NE(info->find("ProductName"), nullptr);
  EXPECT_EQ(*info->find("ProductName"), "mivoru");
  // The numeric versions above come from the fixed info, so they are present even though the table
  // has no such strings.
  EXPECT_EQ(info->find("FileVersion"), nullptr);
  EXPECT_EQ(info->find("ProductVersion"), nullptr);
  // The same language and code page that the table key "040904b0" spells in hex.
  EXPECT_THAT(info->translations, ElementsAre(Pair(0x0409, 0x04B0)));
}

}  // namespace
}  // namespace pe
