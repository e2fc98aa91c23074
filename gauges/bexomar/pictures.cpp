// bexomar's one picture: the 40 x 30 plate, black throughout.
#include "bitmap_writer.h"

namespace {
pictures::Picture bexomar_plate() { return pictures::Picture(40, 30); }
}  // namespace

GAUGE_PICTURE("background.bmp", bexomar_plate);
