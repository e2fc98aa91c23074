/*
 * Handles the kind in which nothing moves: the image word is the one field kept besides the
 * header, refresh succeeds without touching the guest, and the only picture is the header's own.
 */
#include "gaugehost/elements/static_image.h"

namespace gaugehost {

common::Status read_fields(const RecordReader& r, StaticImage& e) {
  namespace S = layout::StaticImageElement;
  HOST_TRY_ASSIGN(word, r.u32(S::image_word));
  e.image_word = word;
  return r.reserved(S::reserved, e.header.reserved_nonzero);
}

common::Status refresh(StaticImage&, RefreshContext&) { return common::Ok{}; }

std::vector<ElementCallback> callbacks(const StaticImage&) { return {}; }

std::vector<ElementPicture> pictures(const StaticImage& e) { return {{e.header.resource_id, "the record"}}; }

bool host_fields_clear(const StaticImage& e) { return e.image_word == 0; }

}  // namespace gaugehost
