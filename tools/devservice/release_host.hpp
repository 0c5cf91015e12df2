#pragma once
// The release host: a manifest at {API_PREFIX}/releases/stable.json that names
// an artifact under {API_PREFIX}/releases/files/, both over the same listener;
// or, given a release folder as the release tool writes it, that folder's
// files as they are under {API_PREFIX}/releases/.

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
    // Which built-in key signs when no file is given: "primary" (the
    // development key), "backup" (its backup) or "unknown" (a key made at
    // start that no launcher trusts).
    std::string key = "primary";
    // What the manifest binds the release to; "absent" leaves the key out.
    std::string platform = "linux-x86_64";
    std::string channel = "stable";
    // "future" (a week from when the manifest is made), "expired" (a day
    // before), "absent", or an RFC 3339 text written as it is.
    std::string expires = "future";
    // The release's notes; empty leaves the key out.
    std::string notes;
    // A release folder served as it is; the settings above then do not apply
    // (its manifest and signature are the folder's), the faults do.
    std::string dir;
};

// Applies one command-line option: --release-file FILE, --release-version V,
// --release-size S, --release-sha256 D, --release-artifact-url U,
// --release-signature valid|wrong|absent, --release-secret-key FILE,
// --release-key primary|backup|unknown, --release-platform P,
// --release-channel C, --release-expires E, --release-dir DIR. Returns
// an empty text on success, else what is wrong.
std::string apply_release_option(ReleaseSettings& settings, std::string_view name, std::string_view value);

}  // namespace devservice
