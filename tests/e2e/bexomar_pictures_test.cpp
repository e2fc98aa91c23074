// bexomar's pictures, read back from the built module the way the host reads
// them: the bitmap resources of bexomar.gau, parsed by the host's PE reader.
#include <set>

#include "picture_checks.h"

namespace {

class BexomarPictures : public e2e::PictureTest {
 protected:
  BexomarPictures() : PictureTest("bexomar.gau") {}
};

TEST_F(BexomarPictures, BackgroundIsA40By30BlackPlate) {
  const pe::Bitmap* plate = sized(4096, 40, 30);
  ASSERT_TRUE(plate);
  e2e::expect_shipped_form(entry(4096));
  EXPECT_EQ(e2e::count_other_than(*plate, e2e::kBlack), 0);
}

}  // namespace
