// @GAUGE@'s one picture: the 60 x 20 plate, black throughout.
#include "bitmap_writer.h"

namespace {
pictures::Picture plate() { return pictures::Picture(60, 20); }
}  // namespace

GAUGE_PICTURE("background.bmp", plate);
