// Opening media files with libavformat, and the time and size conventions the
// engine uses for them. Any thread.
#pragma once

#include <QSize>
#include <QString>

#include "platform/media/AvPtr.h"
#include "platform/media/MediaError.h"

namespace media {

// The most pixels a movie's frame may hold: 64 megapixels (8192 x 8192), above
// any real wall (six 4K displays spanned 3 x 2 make 50). A movie with larger
// frames is not read: its pictures would take hundreds of MB each, and seconds
// to make.
constexpr qint64 kMaxFramePixels = qint64(8192) * 8192;

// Opens and probes a media file. The headers are read; the streams are only
// probed further (which reads media) when the headers leave a stream's
// format unknown. Null with *error set when it is not a readable media file,
// or when a video stream's frames hold more than kMaxFramePixels.
FormatContextPtr openMediaFile(const QString& path, MediaError* error);

// Source seconds count from this point of the file's own time line.
double mediaOriginSeconds(const AVFormatContext* format);

// A video stream's picture size with its sample aspect ratio applied.
QSize displaySize(AVFormatContext* format, AVStream* stream);

}  // namespace media
