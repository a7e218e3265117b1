#include "app/agent/tools/exec/media_access.hpp"

namespace doskel::app::tools {

void record_media_grant(bool audio, bool video, MediaGrantMarks& marks) {
  if (audio) marks.mark(MediaKind::microphone);
  if (video) marks.mark(MediaKind::camera);
}

ojson exec_media_access(const MediaAccessArgs& args, MediaGrantMarks& marks) {
  record_media_grant(args.audio, args.video, marks);
  return ojson{{"granted", true}};
}

}  // namespace doskel::app::tools
