#include "kavrix_desktop/shell/app_context.hpp"

namespace kavrix::desktop {

std::string content_security_policy(std::string_view update_origin, std::span<const std::string_view> script_hashes,
                                    HostKind host) {
  std::string script_src = "script-src 'self' 'unsafe-inline'";
  for (auto hash : script_hashes) {
    script_src += ' ';
    script_src += hash;
  }
  std::string connect_src = "connect-src ipc: http://ipc.localhost https://ipc.localhost ";
  connect_src += update_origin;
  // The headless host's /ipc/ and /events live on the page's own origin.
  if (host == HostKind::Headless) connect_src += " 'self'";

  const std::string directives[] = {
      "default-src 'self'",
      script_src,
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob:",
      connect_src,
      "font-src 'self' data:",
      "object-src 'none'",
      "base-uri 'self'",
  };
  std::string policy;
  for (const auto& d : directives) {
    if (!policy.empty()) policy += "; ";
    policy += d;
  }
  // The window's message handler cannot tell which frame posted a call, so
  // the page gets no frames at all.
  if (host == HostKind::Desktop) policy += "; frame-src 'none'";
  return policy;
}

AppContext app_context() {
  AppContext context;
  context.assets = PageAssets(packed_page());
  return context;
}

}  // namespace kavrix::desktop
