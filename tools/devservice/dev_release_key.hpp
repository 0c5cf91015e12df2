#pragma once
// The development release key: an unencrypted minisign key pair whose secret
// half is public here on purpose. The stand-in release host, the demo and the
// tests sign with it, and a launcher built without OVERLAY_RELEASE_PUBLIC_KEY
// trusts it. A launcher that ships is built with the real release key, whose
// secret half never enters this repository.

#include <string_view>

namespace devservice {

inline constexpr std::string_view DEV_RELEASE_SECRET_KEY =
    "untrusted comment: Tarv Overlay development release key (not secret)\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAySVvGebOMMuiiu/"
    "fOzCaHtF2+Hj2Ud5j2FsedhclNgpDWeZaycolmYB/rPkqUoFoDiHYsmiSj1D8GK/"
    "7+uG7ApICCKIy4ugaAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";

inline constexpr std::string_view DEV_RELEASE_PUBLIC_KEY = "RWTJJW8Z5s4wy4B/rPkqUoFoDiHYsmiSj1D8GK/7+uG7ApICCKIy4uga";

}  // namespace devservice
