// The video file types that a display tile and the video open dialog accept,
// registered in this order at start-up, and their filter text All().
// Event-loop thread only.
#pragma once

#include <QString>
#include <memory>

#include "platform/FileTypes.h"

namespace MovieFiles {

inline std::unique_ptr<platform::FileType> pVideo3gpp;
inline std::unique_ptr<platform::FileType> pVideo3gpp2;
inline std::unique_ptr<platform::FileType> pVideoAvi;
inline std::unique_ptr<platform::FileType> pVideoFlc;
inline std::unique_ptr<platform::FileType> pVideoMp4;
inline std::unique_ptr<platform::FileType> pVideoMpeg;
inline std::unique_ptr<platform::FileType> pVideoMsvideo;
inline std::unique_ptr<platform::FileType> pVideoQuicktime;
inline std::unique_ptr<platform::FileType> pVideoSdVideo;
inline std::unique_ptr<platform::FileType> pVideoXDv;
inline std::unique_ptr<platform::FileType> pVideoXM4v;
inline std::unique_ptr<platform::FileType> pVideoXMpeg;
inline std::unique_ptr<platform::FileType> pVideoXMsAsf;
inline std::unique_ptr<platform::FileType> pVideoXMsAsx;
inline std::unique_ptr<platform::FileType> pVideoXMsWm;
inline std::unique_ptr<platform::FileType> pVideoXMsWmv;
inline std::unique_ptr<platform::FileType> pVideoXMsWmx;
inline std::unique_ptr<platform::FileType> pVideoXMsWvx;
inline std::unique_ptr<platform::FileType> pVideoXMsvideo;

// Builds and registers the 19 types (again, replacing earlier ones).
void _Initialize();
// "video/3gpp;video/3gpp2;...;video/x-msvideo;"
QString All();
// What the file dialogs call these files: "Video files".
QString FilterName();
// Releases the types, which withdraws their registrations (at the end of
// the program, while the registry still exists).
void _Release();

}  // namespace MovieFiles
