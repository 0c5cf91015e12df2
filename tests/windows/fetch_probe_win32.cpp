// The launcher's fetcher in a Windows process of its own, for the HTTPS tests
// under Wine: the TLS underneath is the system's (Schannel), which only a
// Windows process reaches.
//
//   tarv-fetch-probe [--budget-ms N] LOCATION LIMIT [CA_FILE]
//
// Fetches LOCATION as the launcher does, within N milliseconds overall when
// given, trusting the CA certificate in CA_FILE besides the built-in roots,
// and prints one line: "ok {bytes}" with
// the body's length (status 0), or "error: {message}" (status 1). Status 2:
// the probe itself failed or was called wrongly.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "common/process_args.hpp"
#include "launcher/download/fetch.hpp"

namespace {

std::optional<std::string> read_small_file(const std::string& path) {
    auto bytes = tarv::launcher::fetch_bytes(tarv::launcher::real_file_system(), path, 1024 * 1024);
    if (!bytes) {
        std::fprintf(stderr, "tarv-fetch-probe: %s\n", bytes.error().c_str());
        return std::nullopt;
    }
    return std::move(*bytes);
}

}  // namespace

int main(int argc, char** argv) {
    auto args = tarv::process_arguments(argc, argv);
    tarv::launcher::FetchSettings settings;
    long long budget_ms = 0;
    if (args.size() >= 2 && args[0] == "--budget-ms") {
        if (std::from_chars(args[1].data(), args[1].data() + args[1].size(), budget_ms).ec != std::errc()) {
            budget_ms = -1;
        }
        settings.total_timeout = std::chrono::milliseconds(budget_ms);
        args.erase(args.begin(), args.begin() + 2);
    }
    std::uint64_t limit = 0;
    if (budget_ms < 0 || args.size() < 2 || args.size() > 3 ||
        std::from_chars(args[1].data(), args[1].data() + args[1].size(), limit).ec != std::errc()) {
        std::fprintf(stderr, "usage: tarv-fetch-probe [--budget-ms N] LOCATION LIMIT [CA_FILE]\n");
        return 2;
    }
    if (args.size() == 3) {
        auto ca = read_small_file(args[2]);
        if (!ca) return 2;
        settings.extra_ca_pem = std::move(*ca);
    }
    const auto fetched = tarv::launcher::fetch_bytes(tarv::launcher::real_file_system(), args[0], limit, settings);
    if (!fetched) {
        std::printf("error: %s\n", fetched.error().c_str());
        return 1;
    }
    std::printf("ok %zu\n", fetched->size());
    return 0;
}
