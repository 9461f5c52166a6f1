#pragma once

// The fixed configuration the shell starts with: product, the one window, the
// page's content security policy, the packed page and the updater settings.
// Built once at start-up and read-only afterwards.

#include "kavrix_desktop/product.hpp"
#include "kavrix_desktop/shell/page_assets.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavrix::desktop {

// Deployment settings of the update service.
inline constexpr std::string_view default_update_origin = "https://updates.kavrix.app";
inline constexpr std::string_view default_update_endpoint =
    "https://updates.kavrix.app/desktop/{{target}}/{{arch}}/{{current_version}}";
// A minisign public key, base64 of the key file's text (152 characters).
inline constexpr std::string_view default_update_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMEEyODA1QjBBMzU3NjFDRgpSV1RQWVZlanNBVW9DbWNkWURIK0pteXhk"
    "OHV0enJjRU5FNGNIZ0pIbGRkbkkwZmNidi95UlJLWAo=";

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title{product_name};
  int width = 1400;
  int height = 900;
  int min_width = 800;
  int min_height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
};

struct BuildConfig {
  std::string dev_url = "http://127.0.0.1:3089";  // development builds only
  std::string frontend_dist = "../../apps/web/dist";
  std::string icon = "icons/icon.png";
};

struct UpdaterConfig {
  bool active = true;
  bool dialog = true;
  std::vector<std::string> endpoints{std::string(default_update_endpoint)};
  std::string public_key{default_update_public_key};
};

// Where the page's calls to the core travel: the desktop shell's own channel,
// or the headless host's /ipc/ and /events on the page's own origin.
enum class HostKind { Desktop, Headless };

// The eight directives joined by "; ", the script hashes appended to
// script-src; connect-src ends with the update service's origin, and in the
// headless host also names 'self'. The desktop host adds "frame-src 'none'".
std::string content_security_policy(std::string_view update_origin,
                                    std::span<const std::string_view> script_hashes, HostKind host);

struct AppContext {
  std::string product_name{kavrix::desktop::product_name};
  std::string version{product_version};
  std::string identifier{kavrix::desktop::identifier};
  std::string package_name{kavrix::desktop::package_name};
  WindowConfig window;
  BuildConfig build;
  std::string update_origin{default_update_origin};
  UpdaterConfig updater;
  PageAssets assets;

  // The policy sent with an HTML answer carrying these script hashes.
  std::string content_security_policy(std::span<const std::string_view> script_hashes, HostKind host) const {
    return kavrix::desktop::content_security_policy(update_origin, script_hashes, host);
  }
};

// The context with the page packed into this executable.
AppContext app_context();

}  // namespace kavrix::desktop
