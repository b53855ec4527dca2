#include "crypto/csr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cert_factory.h"

namespace quillon::crypto {
namespace {

using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, OpenSslDeleter<ASN1_OBJECT_free>>;

void FreeExtensions(STACK_OF(X509_EXTENSION) * s) {
  sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free);
}
using ExtensionsPtr = std::unique_ptr<STACK_OF(X509_EXTENSION), OpenSslDeleter<FreeExtensions>>;

X509ReqPtr ParseRequest(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509ReqPtr request(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
  EXPECT_TRUE(request);
  EXPECT_EQ(p, reinterpret_cast<const unsigned char*>(der.data()) + der.size());
  return request;
}

// The subject alternative names as "DNS:...", "email:..." and "IP:..." (IPs with their length).
std::vector<std::string> AltNames(X509_REQ* request) {
  std::vector<std::string> out;
  const ExtensionsPtr extensions(X509_REQ_get_extensions(request));
  if (!extensions) return out;
  const GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
      X509V3_get_d2i(extensions.get(), NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    int type = 0;
    const auto* value = static_cast<const ASN1_STRING*>(GENERAL_NAME_get0_value(name, &type));
    const std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                            static_cast<std::size_t>(ASN1_STRING_length(value)));
    if (type == GEN_DNS) {
      out.push_back("DNS:" + bytes);
    } else if (type == GEN_EMAIL) {
      out.push_back("email:" + bytes);
    } else if (type == GEN_IPADD) {
      char text[INET6_ADDRSTRLEN] = "?";
      inet_ntop(bytes.size() == 4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
      out.push_back("IP:" + std::string(text) + "/" + std::to_string(bytes.size()));
    } else {
      out.push_back("other");
    }
  }
  return out;
}

// The TLS feature extension: "" when absent, else its value bytes (and "critical" if marked so).
std::string TlsFeature(X509_REQ* request) {
  const ExtensionsPtr extensions(X509_REQ_get_extensions(request));
  const Asn1ObjectPtr oid(OBJ_txt2obj("1.3.6.1.5.5.7.1.24", 1));
  for (int i = 0; extensions && i < sk_X509_EXTENSION_num(extensions.get()); ++i) {
    X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions.get(), i);
    if (OBJ_cmp(X509_EXTENSION_get_object(extension), oid.get()) != 0) continue;
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
    std::string value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                      static_cast<std::size_t>(ASN1_STRING_length(data)));
    return X509_EXTENSION_get_critical(extension) ? value + "critical" : value;
  }
  return "";
}

// A certificate for the request, as a small CA would issue it: the request's subject, key and
// extensions under an issuer name of `issuer_names` (common names, in order).
Certificate Issue(X509_REQ* request, EVP_PKEY* ca_key, const std::vector<std::string>& issuer_cns) {
  X509Ptr x509(X509_new());
  X509_set_version(x509.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 2);
  X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x509.get()), 86400);
  X509_set_subject_name(x509.get(), X509_REQ_get_subject_name(request));
  X509NamePtr issuer(X509_NAME_new());
  for (const std::string& cn : issuer_cns) {
    X509_NAME_add_entry_by_NID(issuer.get(), NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  }
  X509_set_issuer_name(x509.get(), issuer.get());
  X509_set_pubkey(x509.get(), X509_REQ_get0_pubkey(request));
  const ExtensionsPtr extensions(X509_REQ_get_extensions(request));
  for (int i = 0; extensions && i < sk_X509_EXTENSION_num(extensions.get()); ++i) {
    X509_add_ext(x509.get(), sk_X509_EXTENSION_value(extensions.get(), i), -1);
  }
  EXPECT_GT(X509_sign(x509.get(), ca_key, EVP_sha256()), 0);
  return Certificate(x509.release());
}

class CsrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa_ = new PrivateKey(testing::MakeRsaKey().release());
    ec_ = new PrivateKey(testing::MakeEcKey().release());
  }
  static void TearDownTestSuite() {
    delete rsa_;
    delete ec_;
  }
  static PrivateKey* rsa_;
  static PrivateKey* ec_;
};
PrivateKey* CsrTest::rsa_ = nullptr;
PrivateKey* CsrTest::ec_ = nullptr;

TEST_F(CsrTest, SignedWithTheKey) {
  const PrivateKey ec384(testing::MakeEcKey("P-384").release());
  const PrivateKey ed25519(testing::MakeEd25519Key().release());
  struct Case {
    const char* name;
    const PrivateKey& key;
    int signature_nid;
  };
  const Case cases[] = {
      {"RSA", *rsa_, NID_sha256WithRSAEncryption},
      {"P-256", *ec_, NID_ecdsa_with_SHA256},
      {"P-384", ec384, NID_ecdsa_with_SHA256},
      {"Ed25519", ed25519, NID_ED25519},
  };
  for (const Case& c : cases) {
    auto der = CreateCsr(c.key, "example.test", {"example.test"}, false, {});
    ASSERT_TRUE(der) << c.name << ": " << der.error().Message();
    const X509ReqPtr request = ParseRequest(*der);
    ASSERT_TRUE(request) << c.name;
    EXPECT_EQ(X509_REQ_get_version(request.get()), X509_REQ_VERSION_1) << c.name;
    EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(request.get()), c.key.Native()), 1) << c.name;
    EXPECT_EQ(X509_REQ_get_signature_nid(request.get()), c.signature_nid) << c.name;
    EXPECT_EQ(X509_REQ_verify(request.get(), c.key.Native()), 1) << c.name;
  }
}

TEST_F(CsrTest, NamesAndExtensions) {
  struct Case {
    const char* name;
    std::string common_name;
    std::vector<std::string> names;
    bool must_staple;
    std::vector<std::string> emails;
    std::vector<std::string> alt_names;
  };
  const Case cases[] = {
      {"IPs apart from DNS names, each in order",
       "example.test",
       {"example.test", "192.0.2.1", "*.example.test", "2001:db8::1", "256.1.1.1", "::1",
        "1.2.3.4.example"},
       true,
       {"admin@example.test", "ops@example.test"},
       {"DNS:example.test", "DNS:*.example.test", "DNS:256.1.1.1", "DNS:1.2.3.4.example",
        "email:admin@example.test", "email:ops@example.test", "IP:192.0.2.1/4", "IP:2001:db8::1/16",
        "IP:::1/16"}},
      {"no common name", "", {"192.0.2.7"}, false, {}, {"IP:192.0.2.7/4"}},
      {"nothing but the key", "", {}, false, {}, {}},
      {"must-staple alone", "example.test", {}, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto der = CreateCsr(*ec_, c.common_name, c.names, c.must_staple, c.emails);
    ASSERT_TRUE(der) << der.error().Message();
    const X509ReqPtr request = ParseRequest(*der);
    ASSERT_TRUE(request);
    const X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    if (c.common_name.empty()) {
      EXPECT_EQ(X509_NAME_entry_count(subject), 0);
    } else {
      ASSERT_EQ(X509_NAME_entry_count(subject), 1);
      const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, 0);
      EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), NID_commonName);
      const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                            static_cast<std::size_t>(ASN1_STRING_length(value))),
                c.common_name);
    }
    EXPECT_EQ(AltNames(request.get()), c.alt_names);
    EXPECT_EQ(TlsFeature(request.get()), c.must_staple ? std::string("\x30\x03\x02\x01\x05") : "");
    if (c.alt_names.empty() && !c.must_staple) {
      // No extensions at all: no empty extension request either.
      EXPECT_EQ(X509_REQ_get_attr_count(request.get()), 0);
    }
    EXPECT_EQ(X509_REQ_verify(request.get(), ec_->Native()), 1);
  }
}

TEST_F(CsrTest, IssuedCertificateShowsTheRequest) {
  auto der = CreateCsr(*rsa_, "example.test", {"example.test", "192.0.2.1", "2001:db8::1"}, false,
                       {"admin@example.test"});
  ASSERT_TRUE(der);
  const X509ReqPtr request = ParseRequest(*der);
  // With several common names the last one is the one shown.
  const Certificate cert = Issue(request.get(), ec_->Native(), {"Old Root", "Quillon Test CA"});
  EXPECT_EQ(cert.SubjectCommonName(), "example.test");
  EXPECT_EQ(cert.IssuerCommonName(), "Quillon Test CA");
  EXPECT_EQ(cert.DnsNames(), std::vector<std::string>{"example.test"});
  EXPECT_EQ(cert.IpAddresses(), (std::vector<std::string>{"192.0.2.1", "2001:db8::1"}));
  EXPECT_TRUE(rsa_->MatchesCertificate(cert));

  auto bare = CreateCsr(*rsa_, "", {}, false, {});
  ASSERT_TRUE(bare);
  const Certificate nameless = Issue(ParseRequest(*bare).get(), ec_->Native(), {});
  EXPECT_EQ(nameless.SubjectCommonName(), "");
  EXPECT_EQ(nameless.IssuerCommonName(), "");
  EXPECT_TRUE(nameless.IpAddresses().empty());
}

TEST_F(CsrTest, RefusesNamesThatAreNotAscii) {
  const auto name = CreateCsr(*ec_, "", {"bücher.example"}, false, {});
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().Message(), "x509: \"bücher.example\" cannot be encoded as an IA5String");
  const auto email = CreateCsr(*ec_, "", {}, false, {"jörg@example.test"});
  ASSERT_FALSE(email);
  EXPECT_EQ(email.error().Message(),
            "x509: \"jörg@example.test\" cannot be encoded as an IA5String");
  // The common name is a UTF8String and may hold any text.
  EXPECT_TRUE(CreateCsr(*ec_, "bücher.example", {}, false, {}));
}

}  // namespace
}  // namespace quillon::crypto
