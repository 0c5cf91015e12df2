#include "service_state.hpp"

#include <cstring>

namespace devservice {

ServiceState::ServiceState(Settings settings)
    : initial_(settings), settings_(std::move(settings)), random_(std::random_device{}()) {}

// Takes no lock although random_ is shared, so callers hold mutex_. The alphabet must not be
// empty, because the index is taken modulo its length.
std::string ServiceState::random_text(std::size_t length, const char* alphabet) {
    const std::size_t n = std::strlen(alphabet);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += alphabet[random_() % n];
    return out;
}

ServiceState::Issued ServiceState::start_link(std::optional<std::uint64_t> expires_in) {
    std::lock_guard lock(mutex_);
    std::string code;
    // Codes leave the map only on reset, so even an expired code is not issued again before then.
    do {
        code = random_text(6, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    } while (codes_.contains(code));
    LinkCode entry;
    entry.secret = random_text(32, "0123456789abcdef");
    entry.expires_in = expires_in.value_or(settings_.expires_in);
    entry.created = Clock::now();
    codes_[code] = entry;
    return Issued{code, entry.secret, entry.expires_in};
}

ServiceState::StatusReply ServiceState::link_status(const std::string& code, const std::string& secret) {
    std::lock_guard lock(mutex_);
    const auto it = codes_.find(code);
    if (it == codes_.end()) return {};
    LinkCode& entry = it->second;
    if (entry.secret != secret) return {LinkAnswer::bad_secret, 0, {}};
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - entry.created).count();
    const auto elapsed = static_cast<std::uint64_t>(age);
    // Checked before expiry, so a code once linked keeps returning the same token however old it
    // gets.
    if (entry.token) return {LinkAnswer::linked, 0, *entry.token};
    // With expires_in 600, an age of 599 whole seconds is still pending with 1 left, and 600 is
    // expired; typing the code after that no longer helps.
    if (entry.forced_expired || elapsed >= entry.expires_in) return {LinkAnswer::expired, 0, {}};
    const bool delay_passed = settings_.link_delay && Clock::now() - entry.created >= *settings_.link_delay;
    if (entry.typed || delay_passed) {
        entry.token = "tok-" + random_text(32, "0123456789abcdef");
        tokens_.insert(*entry.token);
        return {LinkAnswer::linked, 0, *entry.token};
    }
    return {LinkAnswer::pending, entry.expires_in - elapsed, {}};
}

bool ServiceState::type_in_chat(const std::string& code) {
    std::lock_guard lock(mutex_);
    const auto it = codes_.find(code);
    if (it == codes_.end()) return false;
    it->second.typed = true;
    return true;
}

void ServiceState::expire_all_codes() {
    std::lock_guard lock(mutex_);
    for (auto& [code, entry] : codes_) entry.forced_expired = true;
}

bool ServiceState::token_valid(const std::string& token) const {
    std::lock_guard lock(mutex_);
    return tokens_.contains(token);
}

void ServiceState::add_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    tokens_.insert(token);
}

void ServiceState::revoke_tokens() {
    std::lock_guard lock(mutex_);
    tokens_.clear();
}

void FaultTable::set(const std::string& route, std::optional<Fault> fault) {
    if (!fault || fault->mode.empty() || fault->mode == "none") {
        faults_.erase(route);
    } else {
        faults_[route] = std::move(*fault);
    }
}

std::optional<Fault> FaultTable::take(const std::string& route) {
    const auto it = faults_.find(route);
    if (it == faults_.end()) return std::nullopt;
    // Copied first, because erasing destroys the entry. A count of 2 answers two calls and is then
    // gone; a count of 0 or less never runs down and lasts until it is replaced or cleared.
    Fault fault = it->second;
    if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
    return fault;
}

void ServiceState::set_fault(const std::string& route, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.set(route, std::move(fault));
}

std::optional<Fault> ServiceState::take_fault(const std::string& route) {
    std::lock_guard lock(mutex_);
    return faults_.take(route);
}

void ServiceState::set_expires_in(std::uint64_t seconds) {
    std::lock_guard lock(mutex_);
    settings_.expires_in = seconds;
}

// Read at each poll, so it also affects codes already issued, unlike expires_in, which start_link
// copies into the code.
void ServiceState::set_link_delay(std::optional<std::chrono::milliseconds> delay) {
    std::lock_guard lock(mutex_);
    settings_.link_delay = delay;
}

std::vector<std::string> ServiceState::secrets() const {
    std::lock_guard lock(mutex_);
    // Tokens are also collected from the codes, because revoke_tokens empties only tokens_; the
    // set drops duplicates.
    std::set<std::string> all(tokens_);
    for (const auto& [code, entry] : codes_) {
        all.insert(entry.secret);
        if (entry.token) all.insert(*entry.token);
    }
    return {all.begin(), all.end()};
}

void ServiceState::record(const std::string& line) {
    std::lock_guard lock(mutex_);
    log_.push_back(line);
}

std::vector<std::string> ServiceState::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void ServiceState::record_agent(const std::string& line) {
    std::lock_guard lock(mutex_);
    agents_.push_back(line);
}

std::vector<std::string> ServiceState::agents() const {
    std::lock_guard lock(mutex_);
    return agents_;
}

void ServiceState::reset() {
    std::lock_guard lock(mutex_);
    settings_ = initial_;
    codes_.clear();
    tokens_.clear();
    faults_.clear();
    log_.clear();
    agents_.clear();
}

}  // namespace devservice
