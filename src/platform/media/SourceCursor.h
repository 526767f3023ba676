// One reader's way through the decoded frames of one stream of a media file,
// with the same calls as a StreamDecoder. Readers of the same stream share
// its decoding: a run is one decoder going forward from a seek, with a short
// window of the frames it made; a reader that seeks to a time some run holds
// or is about to reach joins it and is handed those frames instead of
// decoding them again. A reader that seeks where no run is starts a run of
// its own, which others may join later; a reader left too far behind the
// others is moved onto a run of its own from where it was, and joins again at
// its next seek. So the players of a presentation that show one source in
// step decode it once, and each still keeps its own clock, loop and seeks.
// Each cursor: one thread at a time; cursors of one stream: any threads.
#pragma once

#include <QString>
#include <memory>

#include "platform/media/AvPtr.h"
#include "platform/media/MediaError.h"

namespace media {

class SourceCursor {
 public:
  static std::unique_ptr<SourceCursor> open(const QString& path, int streamIndex,
                                            MediaError* error);
  ~SourceCursor();
  SourceCursor(const SourceCursor&) = delete;
  SourceCursor& operator=(const SourceCursor&) = delete;

  const QString& path() const;
  int streamIndex() const;
  double nominalFrameSeconds() const;

  // As StreamDecoder: positions on the frame shown at sourceSeconds or the key
  // frame before it; frames skipped before a time; the next frame (a new
  // reference to the shared picture, which must not be written) and its time.
  void seek(double sourceSeconds);
  void skipNonReferenceBefore(double sourceSeconds);
  MediaError next(AVFrame* frame, double* sourceSeconds);

  // Makes count pictures besides those in use ready for the decoder this
  // cursor reads from, their pages in (see FrameBuffers::makeSpares), with
  // no lock of the source held.
  void prepareSparePictures(int count);

  // Runs decoding this stream now, over all its cursors (tests and
  // measurements).
  int runsOfStream() const;

  class Source;
  struct Run;

 private:
  explicit SourceCursor(std::shared_ptr<Source> source);

  std::shared_ptr<Source> source_;
};

}  // namespace media
