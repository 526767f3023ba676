// The addresses the program opens or asks: the help pages of the Help menu,
// the home page that the update offer opens, and the version server. They are
// settings of the installation (SupportSettings). Their defaults lie under
// the reserved top-level domain ".invalid", which never resolves, so an
// installation that nobody configured contacts no third party.
// Event-loop thread only.
#pragma once

#include <QString>

enum class WebPage {
  Documentation,
  Homepage,
  PlenovaTwitter,
  PlenovaFacebook,
  FennickTwitter,
  FennickFacebook,
  Support,
};

namespace WebAddresses {

// The settings key of a page, such as "web/homepage".
QString Key(WebPage page);
QString DefaultAddress(WebPage page);
// The configured address, else the default.
QString Address(WebPage page);

inline constexpr char kUpdateServerKey[] = "update/server";
inline constexpr char kDefaultUpdateServer[] = "versions.plenova.invalid";
// The version server as "host" or "host:port" (an "http://" prefix is allowed).
QString UpdateServer();

}  // namespace WebAddresses
