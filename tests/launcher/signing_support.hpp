#pragma once
// Release keys and manifest signatures for the launcher tests: the
// development key that the launcher trusts by default, or a fresh one.

#include <gtest/gtest.h>
#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "tools/devservice/dev_release_key.hpp"
#include "tools/devservice/minisign_signer.hpp"

namespace tarv::launcher::testing {

struct TestSigner {
    devservice::MinisignSecretKey secret;
    std::string public_key;  // the base64 line

    static TestSigner development() {
        return TestSigner{*devservice::parse_minisign_secret_key(devservice::DEV_RELEASE_SECRET_KEY),
                          std::string(devservice::DEV_RELEASE_PUBLIC_KEY)};
    }

    static TestSigner fresh() {
        if (sodium_init() < 0) ADD_FAILURE() << "libsodium could not start";
        TestSigner s;
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        crypto_sign_keypair(pk, s.secret.secret_key);
        randombytes_buf(s.secret.key_id, sizeof s.secret.key_id);
        unsigned char blob[2 + 8 + crypto_sign_PUBLICKEYBYTES] = {'E', 'd'};
        std::copy_n(s.secret.key_id, 8, blob + 2);
        std::copy_n(pk, crypto_sign_PUBLICKEYBYTES, blob + 10);
        s.public_key = devservice::minisign_base64(blob, sizeof blob);
        return s;
    }

    std::string sign(std::string_view message, std::string_view comment = "tarv test") const {
        return devservice::minisign_sign(secret, message, comment);
    }
};

// A week from now at midnight, as a manifest's `expires`: launchers refuse
// one that reaches further than a signed release's lifetime.
inline std::string expires_in_a_week() {
    const std::chrono::year_month_day day{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now() + std::chrono::days(7))};
    return fmt::format("{:04}-{:02}-{:02}T00:00:00Z", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

}  // namespace tarv::launcher::testing
