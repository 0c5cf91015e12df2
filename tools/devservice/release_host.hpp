#pragma once
// The release host: a manifest at {API_PREFIX}/releases/stable.json that names
// an artifact under {API_PREFIX}/releases/files/, both over the same listener.

#include <string>
#include <string_view>

namespace devservice {

struct ReleaseSettings {
    std::string artifact;  // the bytes served as the release's executable
    std::string version = "2.0.0";
    // "computed", "wrong" (one more than the artifact's length), "absent",
    // "null", or a decimal number written as it is.
    std::string size = "computed";
    // "computed", "wrong" (the digest of other bytes), or a text written as it is.
    std::string sha256 = "computed";
    // Empty: "files/tarv-overlay-{version}", relative to the manifest.
    std::string artifact_url;
    // The manifest's minisign signature at stable.json.minisig: "valid",
    // "wrong" (over other bytes) or "absent" (404).
    std::string signature = "valid";
    // An unencrypted minisign secret key file; empty: the development key.
    std::string secret_key_file;
};

// Applies one command-line option: --release-file FILE, --release-version V,
// --release-size S, --release-sha256 D, --release-artifact-url U,
// --release-signature valid|wrong|absent, --release-secret-key FILE. Returns
// an empty text on success, else what is wrong.
std::string apply_release_option(ReleaseSettings& settings, std::string_view name, std::string_view value);

}  // namespace devservice
