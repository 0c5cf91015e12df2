/*
 * Picks the patch whose base digest equals that of the installed executable, then leaves delivery
 * to a CompressedRoute that is given this executable as its base.
 */
#include "launcher/download/patch_route.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "launcher/download/compressed_route.hpp"
#include "launcher/download/sha256.hpp"

namespace tarv::launcher {

Result<PatchRoute> PatchRoute::choose(FileSystem& fs, const std::filesystem::path& installed,
                                      std::span<const PackedDownload> patches,
                                      std::optional<std::uint64_t> release_size) {
    if (!fs.exists(installed)) return fail("no installed overlay to patch");
    // One byte past the limit is asked for, so that the size check below can tell a file of
    // exactly ARTIFACT_LIMIT bytes from a longer one.
    auto base = fs.read_file(installed, ARTIFACT_LIMIT + 1);
    if (!base) return fail(fmt::format("read the installed overlay: {}", base.error()));
    if (base->size() > ARTIFACT_LIMIT) return fail("the installed overlay is larger than any release");
    auto digest = sha256_hex(*base);
    if (!digest) return std::unexpected(std::move(digest.error()));
    const auto patch =
        std::ranges::find_if(patches, [&](const PackedDownload& p) { return digests_match(*digest, p.base_sha256); });
    if (patch == patches.end()) return fail(fmt::format("none is for the installed build ({})", *digest));
    // The bytes kept are the very ones hashed, so a later change to the installed file can't part
    // the base from its patch.
    return PatchRoute(*patch, std::move(*base), release_size);
}

Result<std::uint64_t> PatchRoute::deliver(const Downloader& downloader, const ChunkSink& out) const {
    return CompressedRoute(patch_, release_size_, base_).deliver(downloader, out);
}

}  // namespace tarv::launcher
