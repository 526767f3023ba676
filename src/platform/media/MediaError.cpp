/*
 * Turns FFmpeg's negative AVERROR return codes into the engine's MediaError values and gives each
 * value a short description. Several FFmpeg codes share one value, and any negative code not
 * listed becomes Other.
 */
#include "platform/media/MediaError.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace media {

MediaError fromAvError(int averror) {
  if (averror >= 0) return MediaError::None;
  // Zero and positive results are success; among failures, a missing file, stream, decoder,
  // demuxer or encoder all give NotFound, and AVERROR_BUG counts as InvalidData.
  switch (averror) {
    case AVERROR_EOF:
      return MediaError::EndOfStream;
    case AVERROR(EAGAIN):
      return MediaError::TryAgain;
    case AVERROR(ENOENT):
    case AVERROR_STREAM_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_ENCODER_NOT_FOUND:
      return MediaError::NotFound;
    case AVERROR_INVALIDDATA:
    case AVERROR_BUG:
      return MediaError::InvalidData;
    case AVERROR(ENOMEM):
      return MediaError::NoMemory;
    case AVERROR(EIO):
    case AVERROR(EACCES):
    case AVERROR(EPERM):
    case AVERROR(ENOSPC):
      return MediaError::Io;
    default:
      return MediaError::Other;
  }
}

const char* describe(MediaError error) {
  switch (error) {
    case MediaError::None:
      return "no error";
    case MediaError::EndOfStream:
      return "end of stream";
    case MediaError::TryAgain:
      return "more input needed";
    case MediaError::NotFound:
      return "not found";
    case MediaError::InvalidData:
      return "invalid data";
    case MediaError::NoMemory:
      return "out of memory";
    case MediaError::Io:
      return "input/output error";
    case MediaError::Other:
      return "media error";
  }
  // Reached only for a value outside the enumerators, such as one cast from an int, since the
  // switch returns for each named one.
  return "media error";
}

}  // namespace media
