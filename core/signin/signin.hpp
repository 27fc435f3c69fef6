#pragma once
// Signing the owner in with the service's identity: OAuth 2.0 authorization code with PKCE (S256)
// through the system browser and a loopback callback on 127.0.0.1; renewing and revoking the key.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/config/config.hpp"
#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace parvisel::signin {

inline constexpr std::string_view kClientId = "parvisel-desktop";
inline constexpr std::string_view kScope = "id:profile parvisel:use";
inline constexpr std::string_view kScopeWord = "parvisel:use";
inline constexpr std::int64_t kDefaultLifetime = 2592000;  // 30 days
inline constexpr std::int64_t kRefreshWindow = 259200;     // renew when fewer than 3 days remain

// A listening socket, closed when dropped.
class Listener {
 public:
  Listener() = default;
  explicit Listener(int fd) : fd_(fd) {}
  Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Listener& operator=(Listener&& other) noexcept;
  ~Listener();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The account key and what came with it.
struct Grant {
  std::string token;
  std::string refresh_token;
  std::string account_email;
  std::int64_t key_expires_at = 0;  // Unix seconds
};

// A sign-in in progress: from begin until its wait ends.
struct Started {
  std::string url;  // the authorize address to open in the browser
  std::string verifier;
  std::string state;
  std::string redirect_uri;
  std::string base;
  std::string device_name;
  Listener listener;
  // How long one browser connection may take to send its request line, in all.
  std::chrono::milliseconds read_timeout{10000};
  // The whole code exchange, so a silent identity service cannot hold the sign-in.
  std::chrono::milliseconds exchange_timeout{60000};

  // Waits for the browser's callback, then exchanges the code. Consumes the sign-in.
  static Result<Grant> wait(Started started, std::chrono::milliseconds limit);
};

Result<Started> begin(std::string_view base, std::string_view device_name);
// Trades the browser's code for the key at the identity service (the last step of a wait).
Result<Grant> exchange_code(const Started& started, std::string_view code);

enum class Refresh {
  Nothing,  // no refresh token, no expiry, or enough time left
  Renewed,  // the configuration holds the new grant; the caller saves it
  Refused,  // the identity service answered 400 or 401: the sign-in has ended
  Failed,   // anything else; the configuration is unchanged
};
Refresh refresh(Config& config);
// The same at a given Unix time.
Refresh refresh(Config& config, std::int64_t now);

// Tells the identity service to forget the token; the outcome is not reported.
void revoke(std::string_view base, std::string_view token);

void keep(Config& config, const Grant& grant);

// Opens the address with the system's opener; true when the opener started.
bool open_browser(std::string_view address);

// The S256 challenge of a verifier: URL-safe base64 without padding of its SHA-256.
std::string challenge(std::string_view verifier);
Result<Grant> grant_of(const Json& answer);
// The first value of the query parameter, percent- and "+"-decoded, read as UTF-8 (bad bytes replaced).
std::optional<std::string> query_param(std::string_view target, std::string_view name);
std::string url_encode(std::string_view text);
// Writes one answer page on the connection; failures are ignored.
void write_page(int connection, std::string_view status, std::string_view text);

}  // namespace parvisel::signin
