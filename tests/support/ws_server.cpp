/*
 * Accepts connections on a loopback port and gives each a thread that reads one HTTP request, then
 * either writes the answer the gate chose or upgrades to a websocket and runs the script. With a
 * certificate set, the socket is wrapped in TLS first and the same serving template continues. All
 * socket calls block, so stopping works from outside: open descriptors are listed under a mutex,
 * and the destructor shuts them down to wake their threads before joining them. A separate helper
 * makes the self-signed certificate a TLS server can use.
 */
#include "tests/support/ws_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <stdexcept>


namespace parvisel::test {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using beast::error_code;

struct WsServer::State {
  // Never run: the sockets need an execution context to be built on, but only blocking calls are
  // made.
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<ssl::context> tls;
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // guards live and threads
  std::vector<int> live;  // descriptors of open connections, shut down when the server ends
  std::vector<std::thread> threads;

  // The caller must hold the mutex.
  void forget(int fd) { live.erase(std::remove(live.begin(), live.end(), fd), live.end()); }
};

namespace {

// Lives on the connection thread's stack and refers to that thread's stream, so a script must not
// keep the peer after it returns.
template <class Ws>
class PeerOn final : public WsServer::Peer {
 public:
  PeerOn(Ws& ws, std::string target, WsServer::State& state, int fd) : ws_(ws), state_(state), fd_(fd) {
    target_ = std::move(target);
  }

  bool send(std::string_view text) override {
    error_code ec;
    // Text or binary is a setting of the stream that outlasts a message, so both send methods set
    // it every time.
    ws_.text(true);
    ws_.write(net::buffer(text.data(), text.size()), ec);
    return !ec;
  }
  bool send_binary(std::string_view bytes) override {
    error_code ec;
    ws_.binary(true);
    ws_.write(net::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  std::optional<std::string> read() override {
    beast::flat_buffer buffer;
    error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  void close() override {
    error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }
  void drop() override {
    std::lock_guard lock(state_.mutex);
    // Shuts down without closing: the descriptor stays reserved until finish() closes it, and a
    // read blocked on it returns with an error.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  Ws& ws_;
  WsServer::State& state_;
  int fd_;
};

// Closes a connection under the lock, so its descriptor number is never shut down after reuse.
template <class Lowest>
void finish(WsServer::State& state, int fd, Lowest& lowest) {
  std::lock_guard lock(state.mutex);
  state.forget(fd);
  error_code ignored;
  lowest.close(ignored);
}

// Serves one request per connection, on a plain socket or a TLS stream. Every way out goes through
// finish(), which delists the descriptor before closing it.
template <class Stream>
void serve_on(WsServer::State& state, Stream stream, int fd, const WsServer::Script& script,
              const WsServer::Options& options, std::atomic<int>& requests) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  error_code ec;
  http::read(stream, buffer, request, ec);
  if (ec) return finish(state, fd, beast::get_lowest_layer(stream));
  ++requests;
  std::string target(request.target());
  WsServer::Answer answer;
  // Connection threads share this one gate, so it may be called by several at once.
  if (options.gate) answer = options.gate(target);
  if (answer.status != 0) {
    http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
    if (!answer.location.empty()) response.set(http::field::location, answer.location);
    if (!answer.content_type.empty()) response.set(http::field::content_type, answer.content_type);
    response.body() = std::move(answer.body);
    response.keep_alive(false);
    // Derives Content-Length from the body, so it has to follow the body's assignment.
    response.prepare_payload();
    http::write(stream, response, ec);
    return finish(state, fd, beast::get_lowest_layer(stream));
  }
  websocket::stream<Stream> ws(std::move(stream));
  // 512 << 20 is 536,870,912 bytes (512 MiB); a longer message makes the peer's read() return
  // nullopt.
  ws.read_message_max(std::size_t{512} << 20);
  ws.accept(request, ec);
  // The stream has been moved into ws, so from here the socket is reached through ws.
  if (ec) return finish(state, fd, beast::get_lowest_layer(ws));
  PeerOn<websocket::stream<Stream>> peer(ws, target, state, fd);
  script(peer);
  finish(state, fd, beast::get_lowest_layer(ws));
}

}  // namespace

WsServer::WsServer(Script script, Options options) : state_(std::make_unique<State>()), options_(std::move(options)) {
  if (!options_.cert_file.empty()) {
    state_->tls.emplace(ssl::context::tls_server);
    state_->tls->use_certificate_chain_file(options_.cert_file.string());
    state_->tls->use_private_key_file(options_.key_file.string(), ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which is read back once the socket is bound.
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();

  // Started last, since the thread uses the state, options and request counter. The socket already
  // listens, so a client may connect as soon as the constructor returns.
  acceptor_ = std::thread([this, script = std::move(script)] {
    State& s = *state_;
    while (!s.stopping) {
      tcp::socket socket(s.ioc);
      error_code ec;
      // NOLINTNEXTLINE(bugprone-unused-return-value): the same code lands in ec, checked next
      s.acceptor.accept(socket, ec);
      if (ec) {
        if (s.stopping) return;
        continue;
      }
      // Held until the thread is listed too, so a connection that ends at once waits in finish()
      // until its registration is complete.
      std::lock_guard lock(s.mutex);
      const int fd = socket.native_handle();
      s.live.push_back(fd);
      s.threads.emplace_back([this, &s, script, fd, socket = std::move(socket)]() mutable {
        // The handshake below also runs on the connection's thread, so a slow client does not hold
        // up the accept loop.
        if (!s.tls) return serve_on(s, std::move(socket), fd, script, options_, requests_);
        ssl::stream<tcp::socket> tls(std::move(socket), *s.tls);
        error_code ec;
        // NOLINTNEXTLINE(bugprone-unused-return-value): the same code lands in ec, checked next
        tls.handshake(ssl::stream_base::server, ec);
        if (ec) return finish(s, fd, tls.next_layer());
        serve_on(s, std::move(tls), fd, script, options_, requests_);
      });
    }
  });
}

WsServer::~WsServer() {
  // Set before the shutdown, so the accept loop finds it true when its accept call fails.
  state_->stopping = true;
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
  // Once this thread has ended no connection can be added, so the lists read below are complete.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    for (int fd : state_->live) ::shutdown(fd, SHUT_RDWR);
    // Taken out so the joins happen without the lock: each ending thread needs it in finish(), and
    // joining while holding it would deadlock. A script must return once its reads fail, or its
    // join never ends.
    threads.swap(state_->threads);
  }
  for (auto& t : threads) t.join();
}

std::string WsServer::url(std::string_view target) const {
  return std::string(options_.cert_file.empty() ? "ws" : "wss") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(target);
}

TestCert make_test_cert(const std::filesystem::path& folder, std::string_view name) {
  TestCert cert{folder / "cert.pem", folder / "key.pem"};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                          EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
  if (!key || !x509) throw std::runtime_error("cannot make a test certificate");
  const std::string host(name);
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(x509.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
  // Valid from an hour ago, which tolerates a slightly slow clock, until two days (172,800
  // seconds) ahead.
  X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x509.get()), 2L * 86400);
  X509_set_pubkey(x509.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(x509.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1,
                             0);
  // Issuer equal to subject, together with signing by its own key, makes the certificate
  // self-signed.
  X509_set_issuer_name(x509.get(), subject);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x509.get(), x509.get(), nullptr, nullptr, 0);
  // Clients match the host against the alternative name, and CA:TRUE lets the certificate act as
  // its own issuer.
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "DNS:" + host},
                                   std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) throw std::runtime_error("cannot make a test certificate extension");
    // Adds a copy, so the extension made here still has to be freed.
    X509_add_ext(x509.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Comes after all fields and extensions are set, because the signature covers them.
  if (X509_sign(x509.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign a test certificate");

  auto write = [](const std::filesystem::path& path, auto&& writer) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(path.c_str(), "w"), BIO_free);
    if (!out || writer(out.get()) != 1) throw std::runtime_error("cannot write " + path.string());
  };
  write(cert.cert, [&](BIO* out) { return PEM_write_bio_X509(out, x509.get()); });
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  write(cert.key,
        [&](BIO* out) { return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return cert;
}

}  // namespace parvisel::test
