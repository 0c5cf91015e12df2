#pragma once
// The development release key: an unencrypted minisign key pair whose secret
// half is public here on purpose, and a second one that plays the offline
// backup key. The stand-in release host, the demo and the tests sign with
// them, and tarv-launcher-devkey trusts both. A launcher that ships is built
// with the real release keys, whose secret halves never enter this
// repository.

#include <string_view>

namespace devservice {

inline constexpr std::string_view DEV_RELEASE_SECRET_KEY =
    "untrusted comment: Tarv Overlay development release key (not secret)\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAySVvGebOMMuiiu/"
    "fOzCaHtF2+Hj2Ud5j2FsedhclNgpDWeZaycolmYB/rPkqUoFoDiHYsmiSj1D8GK/"
    "7+uG7ApICCKIy4ugaAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";

inline constexpr std::string_view DEV_RELEASE_PUBLIC_KEY = "RWTJJW8Z5s4wy4B/rPkqUoFoDiHYsmiSj1D8GK/7+uG7ApICCKIy4uga";

inline constexpr std::string_view DEV_RELEASE_BACKUP_SECRET_KEY =
    "untrusted comment: Tarv Overlay development backup release key (not secret)\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAM4O7v+t3LMFmD0+"
    "5fLYeay8rn5zek6nPsWmz67OBio0"
    "rzOXOqqXC6In3jwtCsm7r08QxryjJB+2QsthnxgmEFdrU0rRDTFtQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";

// The build reads the key from this line for tarv-launcher-devkey.
// clang-format off
inline constexpr std::string_view DEV_RELEASE_BACKUP_PUBLIC_KEY = "RWQzg7u/63cswYn3jwtCsm7r08QxryjJB+2QsthnxgmEFdrU0rRDTFtQ";
// clang-format on

}  // namespace devservice
