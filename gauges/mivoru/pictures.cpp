// mivoru's one picture: the 60 x 30 plate, black throughout.
#include "bitmap_writer.h"

namespace {
pictures::Picture mivoru_plate() { return pictures::Picture(60, 30); }
}  // namespace

GAUGE_PICTURE("background.bmp", mivoru_plate);
