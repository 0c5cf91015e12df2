// The launcher's check of a release manifest's minisign signature, over a
// manifest of MANIFEST_LIMIT (64 KiB) bytes: BLAKE2b-512 of the bytes, then
// two Ed25519 verifications (the signature and its trusted comment).

#include <benchmark/benchmark.h>

#include <string>

#include "launcher/download/fetch.hpp"
#include "launcher/release/release_signature.hpp"
#include "tools/devservice/dev_release_key.hpp"
#include "tools/devservice/minisign_signer.hpp"

namespace {

void BM_VerifyManifestSignature(benchmark::State& state) {
    const auto secret = devservice::parse_minisign_secret_key(devservice::DEV_RELEASE_SECRET_KEY);
    const auto key = tarv::launcher::parse_release_key(devservice::DEV_RELEASE_PUBLIC_KEY);
    if (!secret || !key) {
        state.SkipWithError("the development key does not parse");
        return;
    }
    std::string manifest(tarv::launcher::MANIFEST_LIMIT, ' ');
    manifest.replace(0, 40, R"({"schema": 1, "version": "2.0.0", "x": 1})");
    const std::string signature = devservice::minisign_sign(*secret, manifest, "timestamp:1700000000 file:stable.json");
    for (auto _ : state) {
        auto verified = tarv::launcher::verify_release_signature(manifest, signature, *key);
        if (!verified) state.SkipWithError(verified.error().c_str());
        benchmark::DoNotOptimize(verified);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(manifest.size()));
}
BENCHMARK(BM_VerifyManifestSignature)->Unit(benchmark::kMicrosecond);

}  // namespace
