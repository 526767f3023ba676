/*
 * Builds, registers and releases the video file types through FileTypeBuilder, and supplies the
 * dialog filter text. _Initialize must run before the types are used, and _Release drops every
 * member. All() lists the same names in the same order as _Initialize builds them, so a type added
 * to one belongs in the other too.
 */
#include "core/MovieFiles.h"

#include "core/FileTypeBuilder.h"

namespace MovieFiles {

void _Initialize() {
  using FileTypeBuilder::build;
  // Shared by video/avi, video/msvideo and video/x-msvideo, so those three accept the same
  // extensions.
  const QString avi = QStringLiteral(".avi;.vfw;.avi");
  // Shared by all six video/x-ms-* types, so each accepts every extension listed here.
  const QString asf = QStringLiteral(".wmv;.wma;.wm;.asf;.ass;.wvx;.wmx;.wax;.asx");
  const QString tvod = QStringLiteral("TVOD");
  build(pVideo3gpp, "video/3gpp", ".3gp;.3gpp", "3gpp", tvod);
  build(pVideo3gpp2, "video/3gpp2", ".3g2;.3gp2", "3gp2", tvod);
  build(pVideoAvi, "video/avi", avi, "VfW ", tvod);
  build(pVideoFlc, "video/flc", ".flc;.fli;.cel", "FLI ", tvod);
  build(pVideoMp4, "video/mp4", ".mp4", "mpg4", tvod);
  build(pVideoMpeg, "video/mpeg", ".mpe;.mpeg;.mpg;.m1s;.m1v;.m1a;.m75;.m15;.mp2;.mpm;.mpv;.mpa",
        "MPEG", tvod);
  build(pVideoMsvideo, "video/msvideo", avi, "VfW ", tvod);
  build(pVideoQuicktime, "video/quicktime", ".moov;.mov;.qt;.mqv", "MooV", tvod);
  build(pVideoSdVideo, "video/sd-video", ".sdv", "sdv ", tvod);
  build(pVideoXDv, "video/x-dv", ".dv;.dif", "dvc!", tvod);
  // The only type whose creator code is not tvod.
  build(pVideoXM4v, "video/x-m4v", ".m4v", "M4V ", "hook");
  build(pVideoXMpeg, "video/x-mpeg", ".mpeg;.mpg;.m1s;.m1v;.m1a;.m75;.m15;.mp2;.mpm;.mpv;.mpa",
        "MPEG", tvod);
  build(pVideoXMsAsf, "video/x-ms-asf", asf, "ASF_", tvod);
  build(pVideoXMsAsx, "video/x-ms-asx", asf, "ASF_", tvod);
  build(pVideoXMsWm, "video/x-ms-wm", asf, "ASF_", tvod);
  build(pVideoXMsWmv, "video/x-ms-wmv", asf, "ASF_", tvod);
  build(pVideoXMsWmx, "video/x-ms-wmx", asf, "ASF_", tvod);
  build(pVideoXMsWvx, "video/x-ms-wvx", asf, "ASF_", tvod);
  build(pVideoXMsvideo, "video/x-msvideo", avi, "VfW ", tvod);
}

// Resetting an already empty pointer does nothing, so a second call changes nothing.
void _Release() {
  pVideo3gpp.reset();
  pVideo3gpp2.reset();
  pVideoAvi.reset();
  pVideoFlc.reset();
  pVideoMp4.reset();
  pVideoMpeg.reset();
  pVideoMsvideo.reset();
  pVideoQuicktime.reset();
  pVideoSdVideo.reset();
  pVideoXDv.reset();
  pVideoXM4v.reset();
  pVideoXMpeg.reset();
  pVideoXMsAsf.reset();
  pVideoXMsAsx.reset();
  pVideoXMsWm.reset();
  pVideoXMsWmv.reset();
  pVideoXMsWmx.reset();
  pVideoXMsWvx.reset();
  pVideoXMsvideo.reset();
}

// Each name ends with a semicolon, the last one too, in the same form as PresetFiles::All.
QString All() {
  return QStringLiteral(
      "video/3gpp;video/3gpp2;video/avi;video/flc;video/mp4;video/mpeg;video/msvideo;"
      "video/quicktime;video/sd-video;video/x-dv;video/x-m4v;video/x-mpeg;video/x-ms-asf;"
      "video/x-ms-asx;video/x-ms-wm;video/x-ms-wmv;video/x-ms-wmx;video/x-ms-wvx;"
      "video/x-msvideo;");
}

QString FilterName() {
  return QStringLiteral("Video files");
}

}  // namespace MovieFiles
