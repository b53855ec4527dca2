#include "acme/core.h"
#include "acme/services.h"
#include "core/format.h"
#include "crypto/encoding.h"

namespace quillon::acme {

core::Result<ExtendedAccount> AccountService::New(const Account& account) {
  ExtendedAccount result;
  net::HttpResponse received;
  auto response = core_.Post(core_.GetDirectory().new_account_url, core::Json(account),
                             result.account, &received);
  // Set also on failure: a 409 names the account that already exists for this key.
  if (const std::string location = received.headers.Get("Location"); !location.empty()) {
    core_.jws().SetKid(location);
    result.location = location;
  }
  if (!response) return core::Fail(response.error());
  return result;
}

core::Result<ExtendedAccount> AccountService::NewEab(const std::string& eab_kid,
                                                     const std::string& encoded_mac_key,
                                                     Account account) {
  auto mac_key = crypto::Base64UrlDecode(encoded_mac_key, false);
  if (!mac_key) {
    auto padded = crypto::Base64UrlDecode(encoded_mac_key, true);
    if (!padded) {
      return core::Fail(
          core::Errorf("acme: could not decode hmac key: %w",
                       core::Error(mac_key.error().Message() + "\n" + padded.error().Message())));
    }
    mac_key = std::move(padded);
  }
  auto eab = core_.SignEabContent(core_.GetDirectory().new_account_url, eab_kid, *mac_key);
  if (!eab) return core::Fail(core::Errorf("acme: error signing eab content: %w", eab.error()));
  auto parsed = core::ParseJson(*eab);
  if (!parsed)
    return core::Fail(core::Errorf("acme: error signing eab content: %w", parsed.error()));
  account.external_account_binding = std::move(*parsed);
  return New(account);
}

core::Result<Account> AccountService::Get(const std::string& account_url) {
  if (account_url.empty()) return core::Fail("account[get]: empty URL");
  Account account;
  if (auto response = core_.PostAsGet(account_url, account); !response) {
    return core::Fail(response.error());
  }
  return account;
}

core::Result<Account> AccountService::Update(const std::string& account_url,
                                             const Account& account) {
  if (account_url.empty()) return core::Fail("account[update]: empty URL");
  Account updated;
  if (auto response = core_.Post(account_url, core::Json(account), updated); !response) {
    return core::Fail(response.error());
  }
  return updated;
}

core::Status AccountService::Deactivate(const std::string& account_url) {
  if (account_url.empty()) return core::Fail("account[deactivate]: empty URL");
  Account request;
  request.status = kStatusDeactivated;
  if (auto response = core_.Post(account_url, core::Json(request)); !response) {
    return core::Fail(response.error());
  }
  return {};
}

}  // namespace quillon::acme
