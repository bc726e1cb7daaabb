#include "testserver/tlscert.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace vln::testing {
namespace {

template <auto F>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    F(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// OpenSSL keeps its reasons on a per-thread queue; the text of the newest
// one makes a failure readable.
Error sslError(std::string what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    what += ": ";
    what += buf;
  }
  return Error("tls identity: " + what);
}

Result<std::string> bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  if (n < 0 || data == nullptr) return fail(sslError("reading PEM"));
  return std::string(data, static_cast<size_t>(n));
}

Status addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return fail(sslError(std::string("extension ") + value));
  return {};
}

}  // namespace

Result<TlsIdentity> makeSelfSignedIdentity() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return fail(sslError("generating the P-256 key"));

  X509Ptr cert(X509_new());
  if (!cert) return fail(sslError("allocating the certificate"));
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1) return fail(sslError("setting the version"));

  // A random positive serial: clients that cached an earlier run's
  // certificate for the same name must not mistake this one for it.
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return fail(sslError("drawing the serial"));
  serial[0] &= 0x7f;
  BnPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!bn || BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return fail(sslError("setting the serial"));
  }

  // An hour of slack before now tolerates a client clock slightly behind.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) == nullptr) {
    return fail(sslError("setting the validity"));
  }
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return fail(sslError("setting the public key"));

  X509_NAME* name = X509_get_subject_name(cert.get());
  auto addName = [&](const char* field, const char* value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
  };
  if (!addName("O", "Zera Velmora tests") || !addName("CN", "127.0.0.1")) return fail(sslError("setting the name"));
  if (X509_set_issuer_name(cert.get(), name) != 1) return fail(sslError("setting the issuer"));

  // The certificate is its own trust anchor, hence CA:TRUE; clients check
  // the name against the subjectAltName entries, never the CN.
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"},
                            std::pair{NID_ext_key_usage, "serverAuth"},
                            std::pair{NID_subject_key_identifier, "hash"},
                            std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}}) {
    if (auto st = addExtension(cert.get(), nid, value); !st) return fail(st.error());
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return fail(sslError("signing"));

  BioPtr certBio(BIO_new(BIO_s_mem()));
  BioPtr keyBio(BIO_new(BIO_s_mem()));
  if (!certBio || !keyBio) return fail(sslError("allocating buffers"));
  if (PEM_write_bio_X509(certBio.get(), cert.get()) != 1) return fail(sslError("writing the certificate"));
  if (PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail(sslError("writing the key"));
  }
  TlsIdentity id;
  auto certPem = bioText(certBio.get());
  if (!certPem) return fail(certPem.error());
  auto keyPem = bioText(keyBio.get());
  if (!keyPem) return fail(keyPem.error());
  id.certPem = std::move(*certPem);
  id.keyPem = std::move(*keyPem);
  return id;
}

}  // namespace vln::testing
