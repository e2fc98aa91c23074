/*
 * Follows one module's version resource from raw file bytes to decoded fields: parse, map at the
 * image's own base, find the entry, take its bytes, decode them. The decoded values are then
 * compared with the constants in version_resource, so a mismatch between resource and parser shows
 * up here. Each stage needs the result of the one before, so a failed stage ends the test.
 */
#include "pe/version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/version_resource.h"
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
  auto mapped = map_image(*image, mivoru(), image->image_base);
  ASSERT_TRUE(mapped.ok()) << mapped.error().message;
  const ResourceEntry* entry = image->find_resource(kResourceVersion, version_resource::kId);
  ASSERT_NE(entry, nullptr);
  auto bytes = resource_bytes(*image, *mapped, *entry);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;

  auto info = parse_version(*bytes);
  ASSERT_TRUE(info.ok()) << info.error().message;
  namespace V = version_resource;
  EXPECT_EQ(info->file_version_ms, V::kVersionMs);
  EXPECT_EQ(info->file_version_ls, V::kVersionLs);
  EXPECT_EQ(info->product_version_ms, V::kVersionMs);
  EXPECT_EQ(info->product_version_ls, V::kVersionLs);
  EXPECT_EQ(info->file_flags_mask, V::kFileFlagsMask);
  EXPECT_EQ(info->file_flags, V::kFileFlags);
  EXPECT_EQ(info->file_os, V::kFileOs);
  EXPECT_EQ(info->file_type, V::kFileType);
  EXPECT_EQ(info->file_subtype, V::kFileSubtype);
  EXPECT_EQ(info->file_date_ms, 0u);
  EXPECT_EQ(info->file_date_ls, 0u);

  EXPECT_EQ(info->string_block, V::kStringBlock);
  // Asserted rather than expected, because the lines below index up to strings[2].
  ASSERT_EQ(info->strings.size(), 3u);
  EXPECT_EQ(info->strings[0].first, "CompanyName");
  // The company name is held only to a shape: not empty, and with no embedded NUL, which a
  // std::string could carry if padding stayed in the value.
  EXPECT_FALSE(info->strings[0].second.empty());
  EXPECT_EQ(info->strings[0].second.find('\0'), std::string::npos);
  EXPECT_THAT(info->strings[1], Pair("FileDescription", V::kFileDescription));
  EXPECT_THAT(info->strings[2], Pair("ProductName", "mivoru"));
  ASSERT_NE(info->find("ProductName"), nullptr);
  EXPECT_EQ(*info->find("ProductName"), "mivoru");
  // A key that the block lacks gives a null pointer, not an empty string.
  EXPECT_EQ(info->find("FileVersion"), nullptr);
  EXPECT_EQ(info->find("ProductVersion"), nullptr);
  EXPECT_THAT(info->translations, ElementsAre(Pair(V::kLanguage, V::kCodePage)));
}

}  // namespace
}  // namespace pe
