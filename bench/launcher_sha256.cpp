// SHA-256 of the launcher (tarv::launcher::sha256_hex) over a file's bytes
// held in memory, as the update step hashes a download. Prints the digest and
// the best of the runs in MiB/s of user CPU time, the measure `openssl speed`
// uses by default, so other work on a shared machine counts for neither.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "launcher/download/sha256.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-launcher-sha256 FILE [RUNS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string bytes = std::move(buffer).str();
    if (!in || bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const auto user_seconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    };
    double best = 0;
    std::string digest;
    for (int i = 0; i < runs; ++i) {
        const double start = user_seconds();
        auto hex = tarv::launcher::sha256_hex(bytes);
        const double seconds = user_seconds() - start;
        if (!hex) {
            std::fprintf(stderr, "%s\n", hex.error().c_str());
            return 1;
        }
        digest = *hex;
        const double rate = static_cast<double>(bytes.size()) / (1024.0 * 1024.0) / seconds;
        if (rate > best) best = rate;
    }
    std::printf("%s %.1f\n", digest.c_str(), best);
    return 0;
}
