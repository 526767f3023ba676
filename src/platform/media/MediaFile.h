// Opening media files with libavformat, and the time and size conventions the
// engine uses for them. Any thread.
#pragma once

#include <QSize>
#include <QString>

#include "platform/media/AvPtr.h"
#include "platform/media/MediaError.h"

namespace media {

// Opens and probes a media file. The headers are read; the streams are only
// probed further (which reads media) when the headers leave a stream's
// format unknown. Null with *error set when it is not a readable media file.
FormatContextPtr openMediaFile(const QString& path, MediaError* error);

// Source seconds count from this point of the file's own time line.
double mediaOriginSeconds(const AVFormatContext* format);

// A video stream's picture size with its sample aspect ratio applied.
QSize displaySize(AVFormatContext* format, AVStream* stream);

}  // namespace media
