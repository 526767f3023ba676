// Decodes one stream of one media file, frame by frame, with seeking; the
// times it gives are source seconds (from the file's start). One thread at a
// time.
#pragma once

#include <QString>
#include <memory>

#include "platform/media/AvPtr.h"
#include "platform/media/MediaError.h"

namespace media {

class StreamDecoder {
 public:
  enum class Threads { Single, Auto };
  static std::unique_ptr<StreamDecoder> open(const QString& path, int streamIndex, Threads threads,
                                             MediaError* error);

  const QString& path() const { return path_; }
  int streamIndex() const { return index_; }
  AVStream* stream() const { return format_->streams[index_]; }
  AVFormatContext* format() const { return format_.get(); }
  AVCodecContext* codec() const { return codec_.get(); }
  double nominalFrameSeconds() const { return frameSeconds_; }

  // Frames that no other frame refers to and whose time lies before this are
  // not decoded at all (catching up to a position); negative: decode all.
  // seek() clears it.
  void skipNonReferenceBefore(double sourceSeconds) { skipBeforeSeconds_ = sourceSeconds; }

  // Positions the decoder on the key frame at or before sourceSeconds.
  MediaError seek(double sourceSeconds);
  // The next frame in presentation order and its time; EndOfStream at the end.
  MediaError next(AVFrame* frame, double* sourceSeconds);
  // The frame shown at sourceSeconds: the last one whose time is not after it.
  MediaError frameAt(double sourceSeconds, FramePtr* frame, double* frameSeconds);

 private:
  StreamDecoder() = default;

  QString path_;
  int index_ = 0;
  FormatContextPtr format_;
  CodecContextPtr codec_;
  PacketPtr packet_;
  double originSeconds_ = 0;
  double frameSeconds_ = 0;  // 1 / frame rate, a guess for frames without time
  double lastSeconds_ = -1;  // time of the last frame given out
  double skipBeforeSeconds_ = -1;
  bool draining_ = false;  // the demuxer is at its end and the decoder is being emptied
};

}  // namespace media
