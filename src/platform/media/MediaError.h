// The media engine's own error values. FFmpeg's AVERROR codes are mapped to
// these where the engine calls FFmpeg and never travel further. Any thread.
#pragma once

namespace media {

enum class MediaError {
  None,
  EndOfStream,  // no more frames: the end of the source's media
  TryAgain,     // the decoder wants more input first
  NotFound,     // missing file, no such stream, no decoder for the codec
  InvalidData,  // damaged or unrecognised media
  NoMemory,
  Io,  // reading or writing the file failed
  Other,
};

// Maps a negative FFmpeg return value; 0 and positive values give None.
MediaError fromAvError(int averror);
const char* describe(MediaError error);

}  // namespace media
