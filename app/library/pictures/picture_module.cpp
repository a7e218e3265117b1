// The entry of the picture library; everything else in it stays hidden.
#include "app/library/pictures/picture_calls.hpp"
#include "app/library/pictures/upload_pictures.hpp"
#include "app/agent/tools/exec/picture_fit.hpp"
#include "app/desktop/windows/app_icon.hpp"

extern "C" __attribute__((visibility("default"))) const doskel::app::PictureCalls* doskel_picture_calls() {
  namespace pictures = doskel::app::pictures;
  static const doskel::app::PictureCalls calls{&doskel::app::tools::fetch_fit_picture,
                                               &doskel::app::write_app_icon, &pictures::extract_raw_preview,
                                               &pictures::convert_heic_to_jpg, &pictures::reencode_picture};
  return &calls;
}
