// Runs that overlap, runs that are killed, and what a webhook target's secrets look like from the
// outside: one run at a time per database, no credential record outliving its run, no token on
// the console, in the record or in the run log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "fakes/loopback_tls.h"
#include "fakes/pebble.h"

namespace quillon::testing {
namespace {

using std::chrono::seconds;

constexpr char kUrlToken[] = "url-token-5ec2e7";
constexpr char kHeaderToken[] = "header-token-9b41a";

// A webhook endpoint that keeps the bodies it receives and, while held, keeps each caller
// waiting for its answer.
class HookEndpoint {
 public:
  HookEndpoint() {
    server_.server().Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      bodies_.push_back(req.body);
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      res.set_content("ok", "text/plain");
    });
    server_.Start();
  }
  ~HookEndpoint() { Release(); }

  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // True once `count` calls have arrived.
  bool WaitForCalls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, seconds(120), [&] { return bodies_.size() >= count; });
  }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::string Url() const { return server_.Url("/hook"); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<std::string> bodies_;
  LoopbackServer server_;  // last: stopped before the members its handler uses
};

// A deployment configuration with one webhook target whose URL and headers carry tokens.
std::string WebhookTarget(const std::string& url, const std::string& domain) {
  const nlohmann::json target = {
      {"provider", "webhook"},
      {"url", url + "?access_token=" + kUrlToken + "&site=7"},
      {"method", "POST"},
      {"headers", std::string("Authorization: Bearer ") + kHeaderToken + "\nX-Trace: 1"},
      {"data", R"({"domain":")" + domain + R"(","cert":"__cert__"})"}};
  return nlohmann::json::array({target}).dump();
}

class RunLockFlow : public ::testing::Test {
 protected:
  void SetUp() override { program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url()); }

  void AddOrder(const std::string& token, const std::string& domains,
                const std::string& acme_directory = "https://127.0.0.1:14000/dir") {
    service_.AddOrder(token, {domains, acme_directory, "2099-12-31 23:59:59"});
    ASSERT_EQ(program_.Run({"add"}, token + "\n").exit_status, 0);
  }
  // A record with a certificate already stored and deployment to `url`.
  void AddDeployableOrder(const std::string& token, const std::string& url) {
    AddOrder(token, "hook.lock.test");
    const auto stored = MakeStoredCert(300);
    SetColumns(program_, token,
               {{"key", stored.key},
                {"cert", stored.cert},
                {"deploy_provider_config", WebhookTarget(url, "hook.lock.test")}});
  }
  long LockHolder() const { return std::stol(ReadFile(program_.home() / "data" / "run.lock")); }
  std::filesystem::path Data(const char* name) const { return program_.home() / "data" / name; }

  fakes::CertService service_;
  InstalledProgram program_;
  HookEndpoint hook_;
};

constexpr char kToken[] = "lock-token-000000001";

TEST_F(RunLockFlow, OverlappingRenewAllIssuesAndDeploysEachDueOrderOnce) {
  PebbleServer pebble;
  TempDir webroot;
  httplib::Server files;
  files.set_mount_point("/", webroot.path().string());
  ASSERT_TRUE(files.bind_to_port("127.0.0.1", pebble.HttpPort()));
  std::thread web([&] { files.listen_after_bind(); });
  program_.SetEnv("VELA_CA_CERTIFICATES", pebble.ListenerCaFile().string());
  program_.SetEnv("QUILLON_NAME_SERVERS", "127.0.0.1:" + std::to_string(pebble.DnsPort()));

  const std::vector<std::string> domains = {"one.lock.test", "two.lock.test"};
  for (std::size_t i = 0; i < domains.size(); ++i) {
    const std::string token = "overlap-token-00000" + std::to_string(i);
    AddOrder(token, domains[i], pebble.DirectoryUrl());
    const nlohmann::json apply = {
        {domains[i], {{"provider", "local"}, {"webroot", webroot.path().string()}}}};
    SetColumns(program_, token,
               {{"apply_provider_config", apply.dump()},
                {"deploy_provider_config", WebhookTarget(hook_.Url(), domains[i])}});
  }

  // The first run issues and is held inside its first deployment.
  hook_.Hold();
  ProgramRun first;
  std::thread first_run([&] { first = program_.Run({"renew", "all"}); });
  ASSERT_TRUE(hook_.WaitForCalls(1));
  const long holder = LockHolder();

  // A second run that may not wait ends at once, naming the lock file and the holder.
  const auto refused = program_.Run({"renew", "all"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "另一个 quillon 进程 (PID " + std::to_string(holder) +
                             ") 正在运行, 锁文件 " + Data("run.lock").string() + " 被占用\n");

  // A third that may wait says so, waits, and then finds nothing due.
  program_.SetEnv("QUILLON_LOCK_WAIT", "300");
  TempDir scratch;
  const auto waiting_out = scratch.path() / "third.out";
  ProgramRun third;
  std::thread third_run([&] { third = program_.RunWithOutputFile(waiting_out, {"renew", "all"}); });
  for (int i = 0; i < 600 && ReadFile(waiting_out).find("最多等待") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  hook_.Release();
  first_run.join();
  third_run.join();
  files.stop();
  web.join();

  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(first.out, "续签证书成功\n续签证书成功\n完成: 成功 2, 失败 0, 跳过 0\n") << first.out;
  EXPECT_EQ(third.exit_status, 0);
  EXPECT_EQ(
      ReadFile(waiting_out),
      "进程 " + std::to_string(holder) +
          " 正在运行, 最多等待 300 秒\n"
          "证书有效期大于30天, 无需申请\n证书未更新\n证书有效期大于30天, 无需申请\n证书未更新\n"
          "完成: 成功 0, 失败 0, 跳过 2\n");
  const auto bodies = hook_.Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  for (const auto& domain : domains) {
    EXPECT_EQ(std::count_if(bodies.begin(), bodies.end(),
                            [&](const std::string& b) { return b.find(domain) != b.npos; }),
              1)
        << domain;
  }
}

TEST_F(RunLockFlow, ReadingCommandsTakeNoLockAndABadWaitIsRefused) {
  AddOrder(kToken, "read.lock.test");
  // Held by something that never wrote its id: the add run named in the file has ended.
  const int fd = ::open(Data("run.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"show", kToken}, {"help"}, {"version"}}) {
    const auto run = program_.Run(args);
    EXPECT_EQ(run.exit_status, 0) << args[0];
    EXPECT_EQ(run.err, "") << args[0];
  }
  const auto refused = program_.Run({"delete", kToken});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err,
            "另一个 quillon 进程正在运行, 锁文件 " + Data("run.lock").string() + " 被占用\n");
  EXPECT_EQ(program_.Sql("SELECT count(*) FROM cert").out, "1\n");
  ::close(fd);

  program_.SetEnv("QUILLON_LOCK_WAIT", "ten");
  const auto bad = program_.Run({"deploy", kToken});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "等待时间设置无效: QUILLON_LOCK_WAIT 或设置 lock_wait 须为不小于 0 的整数秒数\n");
}

TEST_F(RunLockFlow, AKilledDeployLeavesACredentialRecordThatTheNextRunErases) {
  AddDeployableOrder(kToken, hook_.Url());

  // Killed while its webhook target runs: the target's record stays behind.
  hook_.Hold();
  ProgramRun killed;
  std::thread run([&] { killed = program_.Run({"deploy", kToken}); });
  ASSERT_TRUE(hook_.WaitForCalls(1));
  ASSERT_EQ(::kill(static_cast<pid_t>(LockHolder()), SIGKILL), 0);
  run.join();
  hook_.Release();
  EXPECT_EQ(killed.exit_status, 128 + SIGKILL);
  EXPECT_EQ(AccessRows(program_), "1\n");

  // The next run removes it first, and says how many it removed.
  const auto next = program_.Run({"deploy", kToken});
  EXPECT_EQ(next.out, "部署证书成功\n") << next.out << next.err;
  EXPECT_EQ(AccessRows(program_), "0\n");
  const auto info = LogMessages(program_, "INFO");
  EXPECT_EQ(std::count(info.begin(), info.end(), "已清除中断的运行遗留的 1 条部署授权记录"), 1);

  // With the record gone too, the secrets are nowhere in the database: deleted rows are
  // overwritten, in the file and in its write-ahead log.
  EXPECT_EQ(program_.Run({"delete", kToken}).out, "删除证书成功\n");
  for (const char* file : {"data.db", "data.db-wal"}) {
    const std::string bytes = ReadFile(Data(file));
    for (const char* secret : {kUrlToken, kHeaderToken}) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << file;
    }
  }
}

TEST_F(RunLockFlow, ShowAndAFailedWebhookDeployShowNoToken) {
  AddDeployableOrder(kToken, "http://127.0.0.1:1/hook");  // nothing listens there
  const auto expect_no_token = [](const std::string& text, const char* where) {
    for (const char* secret : {kUrlToken, kHeaderToken}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where << ":\n" << text;
    }
  };

  const auto shown = program_.Run({"show", kToken});
  expect_no_token(shown.out, "show");
  EXPECT_NE(shown.out.find(R"(Authorization: ******\nX-Trace: ******)"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find(R"(/hook?access_token=******\u0026site=7)"), std::string::npos)
      << shown.out;

  const auto failed = program_.Run({"deploy", kToken});
  EXPECT_EQ(failed.exit_status, 0);
  const std::string shown_url = R"("http://127.0.0.1:1/hook?access_token=******&site=7")";
  EXPECT_TRUE(failed.out.starts_with("部署证书失败, webhook请求失败: Post " + shown_url))
      << failed.out;
  expect_no_token(failed.out, "the console");
  const std::string status = Column(program_, kToken, "deploy_status");
  EXPECT_TRUE(status.starts_with("部署失败, webhook请求失败: Post " + shown_url)) << status;
  expect_no_token(status, "deploy_status");
  expect_no_token(program_.RunLog(), "the run log");
}

// The service's answer is read up to 16 MiB: an order padded to just below fits, one past it is
// refused without being held whole.
TEST_F(RunLockFlow, AnOversizedServiceAnswerFailsAdd) {
  const std::string order =
      R"({"Data":{"domains":"big.test","acmeDirectory":"https://127.0.0.1:14000/dir","expire":"2099-12-31 23:59:59"}})";
  const std::size_t cap = 16 << 20;
  service_.SetRawAnswer("fits-token-000000001", 200, std::string(cap - order.size(), ' ') + order);
  service_.SetRawAnswer("huge-token-000000001", 200, std::string(cap, ' ') + order);

  EXPECT_EQ(program_.Run({"add"}, "fits-token-000000001\n").exit_status, 0);
  EXPECT_EQ(Column(program_, "fits-token-000000001", "domains"), "big.test");

  const auto refused = program_.Run({"add"}, "huge-token-000000001\n");
  EXPECT_EQ(refused.exit_status, 0);
  EXPECT_NE(refused.out.find("添加证书失败, Get "), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("answer larger than 16777216 bytes"), std::string::npos)
      << refused.out;
  EXPECT_EQ(program_.Sql("SELECT count(*) FROM cert").out, "1\n");
}

}  // namespace
}  // namespace quillon::testing
