// A loopback stand-in for Alibaba Cloud OSS PutBucketCname (POST /?cname&comp=add). Buckets are
// told apart by the path (path style, "/<bucket>/?cname&comp=add"), so one server plays the bucket
// host of every region. It checks a request as OSS does: the version 1 signature recomputed from
// the request as received (method, Content-MD5, Content-Type, Date, x-oss-* headers, bucket and
// signed sub-resources), the body's MD5, the request time and the XML body; refusals are OSS's
// XML <Error> documents. Accepted bindings are kept with their certificate and key.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class AliyunOssServer {
 public:
  struct Options {
    std::string access_key_id = "LTAI-oss-test-id";
    std::string access_key_secret = "oss-test-secret";
  };
  // A custom domain bound to a bucket, as the last accepted PutBucketCname left it.
  struct Binding {
    std::string certificate;
    std::string private_key;
    std::string force;  // the Force element as sent
  };
  struct Request {
    std::string method;
    std::string target;  // path and query as received
    std::string content_type;
    std::string body;
    std::string error_code;  // empty when accepted
  };

  explicit AliyunOssServer(Options options);
  ~AliyunOssServer();
  AliyunOssServer(const AliyunOssServer&) = delete;
  AliyunOssServer& operator=(const AliyunOssServer&) = delete;

  // The endpoint for QUILLON_ENDPOINT_ALIYUN_OSS.
  std::string Url() const;
  void AddBucket(const std::string& bucket);
  // bucket -> domain -> binding.
  std::map<std::string, std::map<std::string, Binding>> Cnames() const;
  std::vector<Request> Requests() const;

 private:
  Options options_;
  mutable std::mutex mutex_;
  std::set<std::string> buckets_;
  std::map<std::string, std::map<std::string, Binding>> cnames_;
  std::vector<Request> requests_;
  testing::LoopbackServer server_;
};

}  // namespace quillon::fakes
