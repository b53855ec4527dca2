/*
 * Drives HttpClient against servers on loopback and checks both ends: the response or error the
 * caller gets, and what arrived at the server. Handlers run on server threads, so what they record
 * sits behind a mutex and is compared after Do has returned. Most tests are tables of cases run
 * through one loop, with a trace naming the case that failed. Where a policy must keep a request
 * from being sent, the receiving server counts arrivals and the test expects none. The fixture
 * removes proxy variables first, since these would redirect the traffic.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/hostile.h"
#include "fakes/loopback_tls.h"
#include "fakes/raw_http.h"

namespace quillon::net {
namespace {

using std::chrono::milliseconds;
using testing::LoopbackServer;

// What a handler saw of one request.
struct Seen {
  std::string method;
  // As it stood on the request line: path and query still encoded, or the absolute URL when the
  // client went through a proxy.
  std::string target;
  std::string body;
  httplib::Headers headers;
  // The client's port, which differs between connections open or closed shortly after one another,
  // so it shows whether a connection was used again.
  int remote_port = -1;
};

// Requests recorded by handlers on server threads.
class Recorder {
 public:
  void Add(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    seen_.push_back({req.method, req.target, req.body, req.headers, req.remote_port});
  }
  // Returns a copy, so a test can look through it without the lock while server threads go on
  // recording.
  std::vector<Seen> All() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  Seen Last() const {
    std::lock_guard lock(mu_);
    // With nothing recorded, an empty Seen comes back and the expectations fail on it, where
    // back() on an empty vector would be undefined.
    return seen_.empty() ? Seen{} : seen_.back();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

// The values of repeated headers come back in the order in which they were received, which the
// tests with duplicate names rely on.
std::vector<std::string> HeaderValues(const httplib::Headers& headers, const std::string& name) {
  std::vector<std::string> values;
  auto [begin, end] = headers.equal_range(name);  // httplib compares names case-insensitively
  for (auto it = begin; it != end; ++it) values.push_back(it->second);
  return values;
}

// A loopback port with nothing listening on it.
int ClosedPort() {
  // The kernel picks a free port for the bind. The socket never listens and is closed again, so a
  // later connection attempt is refused at once instead of hanging.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Records the exact bytes of each request (head and Content-Length body) and answers every one
// with `response`. cpp-httplib would hide details such as empty header values.
class RawHttpServer {
 public:
  // Already listens when the constructor returns, so a client can connect right away: the kernel
  // queues the connection until the thread accepts it.
  explicit RawHttpServer(std::string response) : response_(std::move(response)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("raw server: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, when the port is known and nothing more can throw; a running thread left
    // behind by a failed constructor would end the program.
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawHttpServer() {
    shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
    // Joined before the close below: otherwise the descriptor number could be given to another
    // socket while Serve still uses it.
    thread_.join();
    close(listen_fd_);
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Handles one connection at a time: reads one request, records it, answers and closes. It runs
  // on the server's own thread until the destructor shuts the listening socket down.
  void Serve() {
    for (;;) {
      const int fd = accept(listen_fd_, nullptr, nullptr);
      // The way out of the loop: after the shutdown, accept fails.
      if (fd < 0) return;
      std::string data;
      // Total size of the request in bytes, unknown until the head is complete. With the blank
      // line found at offset 100 and a Content-Length of 3, it becomes 100 + 4 + 3 = 107.
      std::size_t want = std::string::npos;
      char buf[65536];
      while (want == std::string::npos || data.size() < want) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // The client closed or the read failed. What has arrived so far is still recorded, so the
        // test sees a cut request instead of none.
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        const auto head_end = data.find("\r\n\r\n");
        if (want == std::string::npos && head_end != std::string::npos) {
          std::string head = data.substr(0, head_end);
          // Only this copy is lowered, to find the length under any spelling; the recorded bytes
          // stay as they came.
          std::transform(head.begin(), head.end(), head.begin(), ::tolower);
          const auto cl = head.find("\r\ncontent-length: ");
          // 18 is the length of the searched text, line break and space included. The number ends
          // at the next line break, where stoul stops. Without the header, the request ends with
          // its head.
          want = head_end + 4 + (cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 18)));
        }
      }
      {
        // Recorded before the answer is written: once the client has its response, Requests() is
        // sure to contain this request.
        std::lock_guard lock(mu_);
        requests_.push_back(data);
      }
      (void)!write(fd, response_.data(), response_.size());
      close(fd);
    }
  }

  std::string response_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Guards the recorded requests. The other members are set before the thread starts and then only
  // read until it is joined.
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

// "POST" -> "Post", as error texts name the operation.
std::string OpName(std::string method) {
  // Starts at the second character, so the first keeps its case; for an empty method the loop does
  // not run.
  for (std::size_t i = 1; i < method.size(); ++i)
    method[i] = static_cast<char>(std::tolower(method[i]));
  return method;
}

// Both spellings are listed, because a client may honour either one.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Every test starts without proxy variables, whatever the machine has set, and gets them back.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) {
      // Only variables that were set are saved, so TearDown can tell an unset one from an empty
      // one.
      if (const char* value = std::getenv(name)) saved_env_[name] = value;
      unsetenv(name);
    }
  }
  void TearDown() override {
    // Everything goes first, so a variable that a test set and the machine did not have is not
    // left behind.
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : saved_env_) setenv(name.c_str(), value.c_str(), 1);
  }

  // The typed detail behind an error, or null when there is none; tests that read several flags
  // check for null first.
  static const RequestError* Detail(const core::Error& error) { return error.Find<RequestError>(); }

 private:
  std::map<std::string, std::string> saved_env_;
};

TEST_F(HttpClientTest, GetSendsHeadersAsGivenAndReadsEveryResponseField) {
  Recorder recorder;
  LoopbackServer server;
  server.server().Get("/info", [&](const httplib::Request& req, httplib::Response& res) {
    recorder.Add(req);
    res.status = 404;  // a status is an answer, not an error
    res.set_header("X-One", "1");
    res.set_header("Set-Cookie", "a=1");
    res.set_header("Set-Cookie", "b=2");
    res.set_header("Link", "<https://x/1>;rel=\"up\"");
    res.set_header("Link", "<https://x/2>;rel=\"index\"");
    res.set_content("not here", "text/plain");
  });
  server.Start();

  HttpClientOptions options;
  options.user_agent = "quillon-test/1";
  const HttpClient client(options);
  HttpRequest request;
  // The encoded slash must reach the server as %2F; decoding it on the way would change the query.
  request.url = server.Url("/info?a=1&b=%2F");
  // Two headers whose names differ only in case: both must be sent, neither merged nor replaced.
  request.headers = {{"X-Custom", "v 1"}, {"x-dup", "1"}, {"X-Dup", "2"}};
  const auto response = client.Do(request);
  ASSERT_TRUE(response.has_value()) << response.error().Message();

  const Seen seen = recorder.Last();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/info?a=1&b=%2F");
  EXPECT_EQ(HeaderValues(seen.headers, "X-Custom"), std::vector<std::string>{"v 1"});
  EXPECT_EQ(HeaderValues(seen.headers, "X-Dup"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(HeaderValues(seen.headers, "User-Agent"), std::vector<std::string>{"quillon-test/1"});
  EXPECT_EQ(HeaderValues(seen.headers, "Accept"), std::vector<std::string>{"*/*"});
  // Headers an HTTP library might add by itself; a plain GET must carry none of them.
  for (const char* absent : {"Expect", "Content-Length", "Content-Type", "Accept-Encoding"}) {
    EXPECT_FALSE(seen.headers.count(absent)) << absent;
  }

  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "not here");
  EXPECT_EQ(response->effective_url, request.url);
  EXPECT_EQ(response->headers.Get("x-one"), "1");
  EXPECT_EQ(response->headers.Get("X-ONE"), "1");
  EXPECT_EQ(response->headers.Get("content-type"), "text/plain");
  // For a repeated header Get gives the first value and GetAll gives them all, in order. This
  // matters for headers such as Link, where each line stands for itself.
  EXPECT_EQ(response->headers.Get("set-cookie"), "a=1");
  EXPECT_EQ(response->headers.GetAll("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(response->headers.GetAll("link"),
            (std::vector<std::string>{"<https://x/1>;rel=\"up\"", "<https://x/2>;rel=\"index\""}));
  EXPECT_EQ(response->headers.Get("X-Missing"), "");
  EXPECT_FALSE(response->headers.Has("X-Missing"));
  EXPECT_TRUE(response->headers.GetAll("X-Missing").empty());

  // The request's own User-Agent replaces the configured one.
  request.headers = {{"User-Agent", "mine"}};
  ASSERT_TRUE(client.Do(request).has_value());
  EXPECT_EQ(HeaderValues(recorder.Last().headers, "User-Agent"), std::vector<std::string>{"mine"});
}

TEST_F(HttpClientTest, WritesNoHeaderItWasNotAskedFor) {
  RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  const HttpClient client({});
  // The request is compared as a whole, so an added header or another order fails too. The cases
  // cover an empty header value, which must still be sent, a POST without a body, which announces
  // length 0, and a path with dots, which must not be shortened.
  const struct {
    HttpRequest request;
    std::string want;  // {host} stands for the server's host:port
  } cases[] = {
      {{.url = server.Url("/p?q=1"), .headers = {{"X-Custom", "v 1"}, {"X-Empty", ""}}},
       "GET /p?q=1 HTTP/1.1\r\nHost: {host}\r\nAccept: */*\r\nX-Custom: v 1\r\nX-Empty:\r\n\r\n"},
      {{.method = "POST", .url = server.Url("/new")},
       "POST /new HTTP/1.1\r\nHost: {host}\r\nAccept: */*\r\nContent-Length: 0\r\n\r\n"},
      {{.method = "PUT",
        .url = server.Url("/a/../b"),
        .headers = {{"Content-Type", "text/plain"}},
        .body = "x y"},
       "PUT /a/../b HTTP/1.1\r\nHost: {host}\r\nAccept: */*\r\nContent-Type: text/plain\r\n"
       "Content-Length: 3\r\n\r\nx y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.method + " " + c.request.url);
    // The server keeps the requests of all cases, so each case counts from where the last one
    // ended; a repeated request would show as well.
    const std::size_t before = server.Requests().size();
    const auto response = client.Do(c.request);
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    EXPECT_EQ(response->body, "ok");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    std::string want = c.want;
    // The placeholder is six characters long and occurs once in each expected text.
    want.replace(want.find("{host}"), 6, server.HostPort());
    EXPECT_EQ(requests.back(), want);
  }
}

TEST_F(HttpClientTest, SendsBodyBytesExactlyForEveryMethod) {
  Recorder recorder;
  LoopbackServer server;
  const auto record = [&](const httplib::Request& req, httplib::Response& res) {
    recorder.Add(req);
    res.set_content("ok", "text/plain");
  };
  server.server()
      .Post("/m", record)
      .Put("/m", record)
      .Patch("/m", record)
      .Delete("/m", record)
      .Options("/m", record);
  server.Start();

  // The length is given because the text contains a zero byte, at which a plain C string would
  // end: 7 bytes of JSON, the zero, a line break of 2 and 0xFF make 11.
  const std::string binary("{\"a\":1}\0\r\n\xff", 11);
  const std::string big(2 * 1024 * 1024 + 3, 'z');  // large enough for libcurl to want Expect
  // For an empty body the method decides: POST, PUT and PATCH announce a length of 0, while DELETE
  // and OPTIONS send no Content-Length. With a body, the length is sent in any case.
  const struct {
    std::string method;
    std::string body;
    std::optional<std::string> content_type;
    std::optional<std::string> want_length;  // nullopt: no Content-Length at all
  } cases[] = {
      {"POST", "", std::nullopt, "0"},
      {"POST", binary, "application/jose+json", "11"},
      {"POST", big, "application/octet-stream", std::to_string(big.size())},
      {"PUT", "x", std::nullopt, "1"},
      {"PUT", "", std::nullopt, "0"},
      {"PATCH", "", "application/json", "0"},
      {"DELETE", "", std::nullopt, std::nullopt},
      {"DELETE", "gone", std::nullopt, "4"},
      {"OPTIONS", "", std::nullopt, std::nullopt},
  };
  const HttpClient client({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " with " + std::to_string(c.body.size()) + " bytes");
    HttpRequest request;
    request.method = c.method;
    request.url = server.Url("/m");
    request.body = c.body;
    if (c.content_type) request.headers = {{"Content-Type", *c.content_type}};
    const auto response = client.Do(request);
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    EXPECT_EQ(response->body, "ok");

    const Seen seen = recorder.Last();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body);
    // No type given means no header at all; libcurl would by itself label a POST body as form
    // data.
    EXPECT_EQ(
        HeaderValues(seen.headers, "Content-Type"),
        c.content_type ? std::vector<std::string>{*c.content_type} : std::vector<std::string>{});
    EXPECT_EQ(
        HeaderValues(seen.headers, "Content-Length"),
        c.want_length ? std::vector<std::string>{*c.want_length} : std::vector<std::string>{});
    EXPECT_FALSE(seen.headers.count("Expect"));
  }
}

TEST_F(HttpClientTest, HeadReturnsWithoutWaitingForTheAnnouncedBody) {
  LoopbackServer server;
  // cpp-httplib also answers HEAD from a Get handler: it sends the length of this content but not
  // the content.
  server.server().Get("/doc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(5000, 'x'), "text/plain");
  });
  server.Start();

  HttpRequest request;
  request.method = "HEAD";
  request.url = server.Url("/doc");
  request.timeout = milliseconds(3000);
  const auto started = std::chrono::steady_clock::now();
  const auto response = HttpClient({}).Do(request);
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  // A client waiting for the 5000 announced bytes would get nothing more and run into the 3 second
  // limit, so a return within 2 seconds shows that it did not wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(2000));
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->headers.Get("Content-Length"), "5000");
  EXPECT_EQ(response->body, "");
}

// Adds a server with a two-step redirect, an endless one and one that leaves HTTP. Both ends of
// the two-step redirect set X-Hop, which shows whose headers the client reports.
class RedirectTest : public HttpClientTest {
 protected:
  void SetUp() override {
    // The base class must run first, since it clears the proxy variables.
    HttpClientTest::SetUp();
    auto& s = server_.server();
    s.Get("/a", [&](const httplib::Request& req, httplib::Response& res) {
      recorder_.Add(req);
      res.set_header("X-Hop", "a");
      res.set_redirect("/b");
    });
    s.Get("/b", [&](const httplib::Request& req, httplib::Response& res) {
      recorder_.Add(req);
      res.set_header("X-Hop", "b");
      res.set_content("final", "text/plain");
    });
    s.Get("/loop",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd");
    });
    server_.Start();
  }

  Recorder recorder_;
  LoopbackServer server_;
};

TEST_F(RedirectTest, FollowsOnANewConnectionAndReportsTheFinalResponse) {
  const auto response = HttpClient({}).Do({.url = server_.Url("/a")});
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "final");
  EXPECT_EQ(response->effective_url, server_.Url("/b"));
  // Only the last hop's headers count: the "a" of the redirect must not be mixed in.
  EXPECT_EQ(response->headers.GetAll("X-Hop"), std::vector<std::string>{"b"});
  // No keep-alive even between the hops of one request.
  const auto seen = recorder_.All();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].remote_port, seen[1].remote_port);
}

TEST_F(RedirectTest, ReturnsTheRedirectItselfWhenFollowingIsOff) {
  const auto response = HttpClient({.follow_redirects = false}).Do({.url = server_.Url("/a")});
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->headers.Get("location"), "/b");
  // With following off, the effective URL is still the one asked for, not the target of the
  // Location header.
  EXPECT_EQ(response->effective_url, server_.Url("/a"));
  EXPECT_EQ(recorder_.All().size(), 1u);
}

TEST_F(RedirectTest, StopsAfterMaxRedirectsAndRefusesOtherSchemes) {
  // The target redirects to itself, so only the limit ends this; the error must name the limit and
  // the URL first asked for.
  const auto looped = HttpClient({.max_redirects = 3}).Do({.url = server_.Url("/loop")});
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error().Message(),
            "Get \"" + server_.Url("/loop") + "\": Maximum (3) redirects followed");

  const auto to_file = HttpClient({}).Do({.url = server_.Url("/to-file")});
  ASSERT_FALSE(to_file.has_value());
  EXPECT_TRUE(to_file.error().Message().starts_with("Get \"")) << to_file.error().Message();
  // The exact reason is left open, but it has to mention the refused scheme.
  EXPECT_NE(to_file.error().Message().find("file"), std::string::npos) << to_file.error().Message();
}

// The redirect policy: only within the origin, and a request with a body only by 303 as a GET.
TEST_F(HttpClientTest, FollowsRedirectsOnlyWithinTheOriginAndDropsTheBody) {
  // What reached the landing path: the method and body after the redirect, and the two headers
  // whose fate depends on the policy.
  struct Landed {
    std::string method, body, content_type, auth;
  };
  std::mutex mutex;
  std::vector<Landed> landed;
  int elsewhere_arrivals = 0;
  // A second origin that only counts. Any arrival here would mean that a request left its own
  // origin.
  fakes::RawHttpServer elsewhere([&](const fakes::RawRequest&) -> fakes::RawResponse {
    std::lock_guard lock(mutex);
    ++elsewhere_arrivals;
    return {200, "elsewhere"};
  });
  LoopbackServer tls_server(testing::MakeTestPki());
  tls_server.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("tls", "text/plain");
  });
  tls_server.Start();

  std::string self;  // "http://127.0.0.1:PORT", set once the server runs
  const auto port_of = [](const std::string& url) { return url.substr(url.rfind(':') + 1); };
  fakes::RawHttpServer server([&](const fakes::RawRequest& request) -> fakes::RawResponse {
    const auto moved = [](int status, std::string location) {
      return fakes::RawResponse{status, "", "text/plain", {{"Location", std::move(location)}}};
    };
    const std::string path = request.target;
    const std::string port = port_of(self);
    if (path == "/landed") {
      std::lock_guard lock(mutex);
      landed.push_back({request.method, request.body, request.Header("content-type"),
                        request.Header("authorization")});
      return {200, "landed", "text/plain"};
    }
    if (path == "/302") return moved(302, "/landed");
    if (path == "/303") return moved(303, "/landed");
    if (path == "/307") return moved(307, "/landed");
    // An absolute target on the same origin, where the others are relative: it must be judged by
    // host and port, not by its form.
    if (path == "/308") return moved(308, self + "/landed");
    // The query holds a secret on purpose: the expected refusal names only the origin of the
    // target, so the query must not show up in the error.
    if (path == "/other-port") return moved(307, elsewhere.Url("/x?access_token=q-secret"));
    // Leads to the same machine and port under another name. Names are compared, not addresses, so
    // this must be refused.
    if (path == "/other-name") return moved(302, "http://localhost:" + port + "/landed");
    if (path == "/https-same-port") return moved(301, "https://127.0.0.1:" + port + "/landed");
    if (path == "/https-other-port") return moved(301, tls_server.Url("/landed"));
    if (path == "/loop") return moved(302, "/loop");
    return {404, ""};
  });
  // Possible only now that the port is known. The handler reads this string while serving a
  // request, and the first request is sent further down.
  self = server.Url("");
  const std::string elsewhere_origin = elsewhere.Url("");

  const struct {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    std::string want_error;  // empty: answered by /landed
    std::string want_method = "";
  } cases[] = {
      {"GET follows 302 in the origin", "GET", "/302", "", "", "GET"},
      {"GET follows 308 to its own absolute URL", "GET", "/308", "", "", "GET"},
      {"DELETE follows 307 as DELETE", "DELETE", "/307", "", "", "DELETE"},
      {"POST follows 303 as GET without the body", "POST", "/303", R"({"k":"v"})", "", "GET"},
      {"POST does not follow 307", "POST", "/307", R"({"k":"v"})",
       "redirect (307) to " + self + " refused: a request with a body follows only 303"},
      {"PUT does not follow 302", "PUT", "/302", "x",
       "redirect (302) to " + self + " refused: a request with a body follows only 303"},
      {"another port", "GET", "/other-port", "",
       "redirect to " + elsewhere_origin + " refused: only the same host is followed"},
      {"another host name", "GET", "/other-name", "",
       "redirect to http://localhost:" + port_of(self) +
           " refused: only the same host is followed"},
      {"https on another port", "GET", "/https-other-port", "",
       "redirect to " + tls_server.Url("") + " refused: only the same host is followed"},
      {"at most 5 redirects", "GET", "/loop", "", "Maximum (5) redirects followed"},
  };
  // One client for all cases, without a redirect limit of its own, so the loop case meets the
  // default of 5.
  const HttpClient client({.timeout = milliseconds(5000)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared after the request: a refused redirect must leave the count unchanged, a followed
    // one must raise it by exactly one.
    const std::size_t before = landed.size();
    const auto response =
        client.Do({.method = c.method,
                   .url = self + c.path,
                   .headers = {{"Authorization", "Bearer t0ken"}, {"Content-Type", "app/x"}},
                   .body = c.body});
    if (!c.want_error.empty()) {
      ASSERT_FALSE(response.has_value());
      // Errors name the method and URL the caller used, even when the reason lies in a later hop.
      EXPECT_EQ(response.error().Message(),
                OpName(c.method) + " \"" + self + c.path + "\": " + c.want_error);
      EXPECT_EQ(landed.size(), before);
      continue;
    }
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    EXPECT_EQ(response->body, "landed");
    EXPECT_EQ(response->effective_url, self + "/landed");
    ASSERT_EQ(landed.size(), before + 1);
    EXPECT_EQ(landed.back().method, c.want_method);
    EXPECT_EQ(landed.back().auth, "Bearer t0ken");  // same host: the credentials go along
    // Once the body is dropped, its Content-Type must go as well; a GET must not describe a body
    // it does not have.
    if (c.want_method == "GET" && c.method == "POST") {
      EXPECT_EQ(landed.back().body, "");
      EXPECT_EQ(landed.back().content_type, "");
    }
  }
  EXPECT_EQ(elsewhere_arrivals, 0);

  // From http to https on the same host and port the policy lets the request go (the plain
  // server then fails the handshake).
  const auto upgraded = client.Do({.url = self + "/https-same-port"});
  ASSERT_FALSE(upgraded.has_value());
  // The request has to fail, but not by policy: an unset flag tells the failed handshake from a
  // refused redirect.
  ASSERT_NE(Detail(upgraded.error()), nullptr);
  EXPECT_FALSE(Detail(upgraded.error())->redirect_refused) << upgraded.error().Message();
}

TEST(RequestPolicy, DefaultTimeoutComesFromTheEnvironmentWhenValid) {
  // Whole seconds from 1 to 86400 are taken. Values just outside, a number with a unit and an
  // empty text fall back to the default instead of failing.
  const struct {
    const char* value;  // nullptr: unset
    milliseconds want;
  } cases[] = {
      {nullptr, kDefaultTimeout}, {"7", std::chrono::seconds(7)}, {"86400", std::chrono::hours(24)},
      {"0", kDefaultTimeout},     {"86401", kDefaultTimeout},     {"5s", kDefaultTimeout},
      {"", kDefaultTimeout},
  };
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      unsetenv("QUILLON_HTTP_TIMEOUT");
    } else {
      setenv("QUILLON_HTTP_TIMEOUT", c.value, 1);
    }
    // The unset case prints a word, since a null pointer must not be streamed as text.
    EXPECT_EQ(DefaultTimeout(), c.want) << (c.value ? c.value : "unset");
  }
  // The variable belongs to the process, so it is removed again before other tests read it.
  unsetenv("QUILLON_HTTP_TIMEOUT");
}

// Every way a hostile server answers ends in bounded time and memory, and a redirect to another
// port is never followed.
TEST_F(HttpClientTest, HostileServersMeetTheDefaultPolicy) {
  // Goes through the whole list of modes, and the switch below states what each must lead to. A
  // new mode needs its own case there, or only the time limit is checked for it.
  for (const fakes::HostileMode mode : fakes::kEveryHostileMode) {
    SCOPED_TRACE(fakes::HostileModeName(mode));
    fakes::HostileServer server(mode);
    const std::string url = server.Url("/api?token=abc");
    const auto started = std::chrono::steady_clock::now();
    // A short limit, so that silence ends soon; the 64 MiB take their time under the sanitizers.
    const milliseconds limit(mode == fakes::HostileMode::kSilence ? 1000 : 60000);
    const auto response = HttpClient({}).Do({.method = "POST",
                                             .url = url,
                                             .headers = {{"X-Auth-Key", "k"}},
                                             .body = "{}",
                                             .timeout = limit});
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_LT(elapsed, milliseconds(30000));
    switch (mode) {
      case fakes::HostileMode::kEmptyObject:
      case fakes::HostileMode::kHtml:
        ASSERT_TRUE(response.has_value()) << response.error().Message();
        EXPECT_EQ(response->status, 200);
        break;
      case fakes::HostileMode::kEchoWith500:
        ASSERT_TRUE(response.has_value()) << response.error().Message();
        EXPECT_EQ(response->status, 500);
        break;
      case fakes::HostileMode::kRedirect:
        ASSERT_FALSE(response.has_value());
        EXPECT_TRUE(Detail(response.error())->redirect_refused);
        // The error alone would not prove that nothing was sent; the count on the server's side
        // does.
        EXPECT_EQ(server.RedirectArrivals(), 0);
        break;
      case fakes::HostileMode::kHuge:
        ASSERT_FALSE(response.has_value());
        // The default limit, 32 * 1024 * 1024 bytes. The server offers twice as much, so the
        // client has to stop in the middle.
        EXPECT_EQ(response.error().Message(),
                  "Post \"" + url + "\": answer larger than 33554432 bytes");
        EXPECT_TRUE(Detail(response.error())->too_large);
        break;
      case fakes::HostileMode::kSilence:
        ASSERT_FALSE(response.has_value());
        EXPECT_TRUE(Detail(response.error())->timeout) << response.error().Message();
        // The lower bound shows that the limit ended the wait and not an early failure; it leaves
        // 100 ms for timer differences.
        EXPECT_GE(elapsed, milliseconds(900));
        EXPECT_LT(elapsed, milliseconds(3000));
        break;
    }
  }
}

TEST_F(HttpClientTest, EnforcesTheResponseSizeLimit) {
  LoopbackServer server;
  const std::string payload(1000, 'p');
  server.server().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "text/plain");
  });
  server.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    // Without a Content-Length the size cannot be known beforehand, so the client has to count the
    // bytes as they arrive.
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      // Ten pieces of 100 bytes, at offsets 0 to 900; the call at offset 1000 ends the body.
      if (offset >= payload.size()) {
        sink.done();
        return true;
      }
      return sink.write(payload.data() + offset, 100);
    });
  });
  server.Start();

  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    // The limit is inclusive: 1000 bytes pass with a limit of 1000 and fail with 999.
    const auto at_limit = HttpClient({.max_response_bytes = 1000}).Do({.url = server.Url(path)});
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().Message();
    EXPECT_EQ(at_limit->body, payload);

    const auto over = HttpClient({.max_response_bytes = 999}).Do({.url = server.Url(path)});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().Message(),
              "Get \"" + server.Url(path) + "\": answer larger than 999 bytes");
    ASSERT_NE(Detail(over.error()), nullptr);
    EXPECT_TRUE(Detail(over.error())->too_large);
  }
}

TEST_F(HttpClientTest, TimesOutAndTheRequestTimeoutWins) {
  LoopbackServer server;
  server.server().Get("/slow", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(milliseconds(std::stoi(req.get_param_value("ms"))));
    res.set_content("late", "text/plain");
  });
  server.Start();

  // The request's own limit replaces the client's in both directions. In the last case the answer
  // takes 300 ms: the client's 100 ms would cut it off, the request's 5000 ms let it through.
  const struct {
    std::string name;
    milliseconds client_timeout;
    std::optional<milliseconds> request_timeout;
    int server_ms;
    bool want_timeout;
  } cases[] = {
      {"client limit", milliseconds(200), std::nullopt, 1500, true},
      {"request limit shorter", milliseconds(10000), milliseconds(200), 1500, true},
      {"request limit longer", milliseconds(100), milliseconds(5000), 300, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server.Url("/slow?ms=" + std::to_string(c.server_ms));
    const auto started = std::chrono::steady_clock::now();
    const auto response =
        HttpClient({.timeout = c.client_timeout}).Do({.url = url, .timeout = c.request_timeout});
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (!c.want_timeout) {
      ASSERT_TRUE(response.has_value()) << response.error().Message();
      EXPECT_EQ(response->body, "late");
      continue;
    }
    ASSERT_FALSE(response.has_value());
    // Less than the 1500 ms the server sleeps, so the answer cannot be what ended the wait.
    EXPECT_LT(elapsed, milliseconds(1200));
    EXPECT_TRUE(response.error().Message().starts_with("Get \"" + url + "\": "))
        << response.error().Message();
    ASSERT_NE(Detail(response.error()), nullptr);
    EXPECT_TRUE(Detail(response.error())->timeout);
  }
}

TEST_F(HttpClientTest, ErrorTextsNameTheOperationAndTheUrl) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  const struct {
    HttpRequest request;
    std::string want_prefix;  // the whole text when want_exact
    bool want_exact;
  } cases[] = {
      {{.method = "DELETE", .url = closed + "/x"}, "Delete \"" + closed + "/x\": ", false},
      {{.method = "POST", .url = "ftp://127.0.0.1/f"},
       R"(Post "ftp://127.0.0.1/f": unsupported protocol scheme "ftp")",
       true},
      {{.url = "127.0.0.1/x"}, R"(Get "127.0.0.1/x": parse "127.0.0.1/x": missing scheme)", true},
      {{.url = closed + "/", .headers = {{"Authorization", "secret\r\nX-Injected: 1"}}},
       "Get \"" + closed + "/\": invalid header field value for \"Authorization\"",
       true},
      {{.url = closed + "/", .headers = {{"Bad Name", "v"}}},
       "Get \"" + closed + "/\": invalid header field name \"Bad Name\"",
       true},
      {{.method = "GE T", .url = closed + "/"},
       "Ge t \"" + closed + "/\": invalid method \"GE T\"",
       true},
      // The password of a URL never reaches an error text.
      {{.method = "PATCH", .url = "http://user:secret@" + closed.substr(7) + "/p"},
       "Patch \"http://user:xxxxx@" + closed.substr(7) + "/p\": ",
       false},
  };
  // An empty proxy switches proxies off, so each failure comes from the request itself.
  const HttpClient client({.proxy = ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.method + " " + c.request.url);
    const auto response = client.Do(c.request);
    ASSERT_FALSE(response.has_value());
    const std::string& message = response.error().Message();
    if (c.want_exact) {
      EXPECT_EQ(message, c.want_prefix);
    } else {
      EXPECT_TRUE(message.starts_with(c.want_prefix)) << message;
      // The prefix ends at the colon, so a longer message means that a reason follows.
      EXPECT_GT(message.size(), c.want_prefix.size()) << "no reason after the URL";
    }
    // Covers the rejected header value as well as the password in the URL: the error may name the
    // header but not show its value.
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    ASSERT_NE(Detail(response.error()), nullptr);
    EXPECT_FALSE(Detail(response.error())->timeout);
  }
}

TEST_F(HttpClientTest, VerifiesTlsAgainstSystemAndExtraRoots) {
  // Two separate authorities: the server's certificate comes from the first, the second stands for
  // a root that has nothing to do with it.
  const testing::TestPki pki = testing::MakeTestPki();
  const testing::TestPki stranger = testing::MakeTestPki();
  LoopbackServer server(pki);
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  server.Start();

  // Trust is the sum of the system roots and the extra ones, each of which can be left out. The
  // bundle with the unrelated root first shows that reading does not stop at its first
  // certificate. A given server name replaces the host of the URL in the name check, so it can
  // make a good chain fail.
  const struct {
    std::string name;
    HttpClientOptions options;
    bool want_ok;
  } cases[] = {
      {"system roots only", {}, false},
      {"extra root", {.extra_root_pem = pki.ca_cert_pem}, true},
      {"extra roots with an unrelated one first",
       {.extra_root_pem = stranger.ca_cert_pem + pki.ca_cert_pem},
       true},
      {"unrelated extra root", {.extra_root_pem = stranger.ca_cert_pem}, false},
      {"only the extra root", {.extra_root_pem = pki.ca_cert_pem, .use_system_roots = false}, true},
      {"no roots at all", {.use_system_roots = false}, false},
      {"verification off", {.verify_tls = false}, true},
      {"server name in the certificate",
       {.extra_root_pem = pki.ca_cert_pem, .tls_server_name = "localhost"},
       true},
      {"server name not in the certificate",
       {.extra_root_pem = pki.ca_cert_pem, .tls_server_name = "elsewhere.test"},
       false},
      {"server name as an IP address",
       {.extra_root_pem = pki.ca_cert_pem, .tls_server_name = "::1"},
       true},
      {"verification off ignores the server name",
       {.verify_tls = false, .tls_server_name = "elsewhere.test"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case, because the TLS settings are part of its options.
    const auto response = HttpClient(c.options).Do({.url = server.Url("/")});
    if (c.want_ok) {
      ASSERT_TRUE(response.has_value()) << response.error().Message();
      EXPECT_EQ(response->body, "secure");
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_TRUE(response.error().Message().starts_with("Get \"" + server.Url("/") + "\": "))
          << response.error().Message();
    }
  }
}

TEST_F(HttpClientTest, RejectsExtraRootsThatAreNotPem) {
  // The second text has proper PEM markers around a body that is no certificate, so looking for
  // the markers is not enough.
  for (const std::string pem :
       {"not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    const auto response = HttpClient({.extra_root_pem = pem}).Do({.url = "https://127.0.0.1:1/"});
    ASSERT_FALSE(response.has_value());
    // The message starts with the roots, not with the operation and URL as other errors do: the
    // fault lies in the options, not in the request.
    EXPECT_TRUE(response.error().Message().starts_with("extra root certificates: "))
        << response.error().Message();
  }
}

TEST_F(HttpClientTest, UsesTheFixedOrEnvironmentProxy) {
  Recorder via_proxy;
  LoopbackServer proxy;
  // A forward proxy receives the absolute URL as the request target.
  proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    via_proxy.Add(req);
    res.set_content("from proxy", "text/plain");
  });
  proxy.Start();
  LoopbackServer origin;
  // The same path answers with other text here, so the body alone tells which way the request
  // went.
  origin.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  origin.Start();

  const std::string proxy_url = proxy.Url("");
  // The proxy option has three states: absent means that the environment decides, empty means no
  // proxy at all, and a URL is used whatever no_proxy says.
  const struct {
    std::string name;
    std::map<std::string, std::string> env;
    std::optional<std::string> proxy;
    bool want_proxied;
  } cases[] = {
      {"environment", {{"http_proxy", proxy_url}}, std::nullopt, true},
      {"environment with no_proxy",
       {{"http_proxy", proxy_url}, {"NO_PROXY", "127.0.0.1"}},
       std::nullopt,
       false},
      {"environment switched off", {{"http_proxy", proxy_url}}, "", false},
      {"environment for another scheme only", {{"https_proxy", proxy_url}}, std::nullopt, false},
      {"fixed", {}, proxy_url, true},
      {"fixed ignores no_proxy", {{"no_proxy", "*"}, {"NO_PROXY", "*"}}, proxy_url, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the client is built, so it does not matter whether the constructor or Do reads
    // the environment.
    for (const auto& [name, value] : c.env) setenv(name.c_str(), value.c_str(), 1);
    const std::size_t before = via_proxy.All().size();
    const auto response = HttpClient({.proxy = c.proxy}).Do({.url = origin.Url("/x")});
    // Removed ahead of the assertions, since a failing ASSERT leaves the test at once.
    for (const auto& [name, value] : c.env) unsetenv(name.c_str());

    ASSERT_TRUE(response.has_value()) << response.error().Message();
    EXPECT_EQ(response->body, c.want_proxied ? "from proxy" : "direct");
    const auto seen = via_proxy.All();
    // The count must also stay the same in the direct cases: no request may touch the proxy on the
    // side.
    ASSERT_EQ(seen.size(), before + (c.want_proxied ? 1 : 0));
    if (c.want_proxied) {
      EXPECT_EQ(seen.back().method, "GET");
      EXPECT_EQ(seen.back().target, origin.Url("/x"));
    }
  }
}

TEST_F(HttpClientTest, OpensAConnectionPerRequestAndServesThreadsAtOnce) {
  Recorder recorder;
  LoopbackServer server;
  server.server().Get("/n", [&](const httplib::Request& req, httplib::Response& res) {
    recorder.Add(req);
    res.set_content(req.get_param_value("i"), "text/plain");
  });
  server.Start();

  const HttpClient client({.timeout = milliseconds(10000)});
  constexpr int kThreads = 4, kEach = 5;
  // One list for each thread, so the threads can report without a lock; they are read after the
  // join.
  std::vector<std::string> failures[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, as the loop goes on changing it while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Unique as long as a thread sends fewer than 100 requests: request 3 of thread 2 is 203.
        // The server echoes it, so an answer delivered to the wrong caller is noticed.
        const std::string id = std::to_string(t * 100 + i);
        const auto response = client.Do({.url = server.Url("/n?i=" + id)});
        if (!response) {
          failures[t].push_back(response.error().Message());
        } else if (response->body != id) {
          failures[t].push_back("wrong body " + response->body + " for " + id);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();

  // Each request came on a connection of its own (no keep-alive): all client ports differ.
  const auto seen = recorder.All();
  ASSERT_EQ(seen.size(), std::size_t{kThreads * kEach});
  std::vector<int> ports;
  for (const auto& s : seen) ports.push_back(s.remote_port);
  // Sorting puts equal ports side by side, so adjacent_find finds any port that was used twice.
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end());
}

}  // namespace
}  // namespace quillon::net
