// The test server's TLS identity: a self-signed certificate made at test
// time, so no key material is kept in the repository and nothing expires.
#pragma once

#include <string>

#include "base/error.h"

namespace vln::testing {

struct TlsIdentity {
  std::string certPem;  // also what a client trusts
  std::string keyPem;   // PKCS#8
};

// An EC P-256 key and a certificate for 127.0.0.1 and localhost (as
// subjectAltName IP and DNS entries), valid from an hour ago for one day.
Result<TlsIdentity> makeSelfSignedIdentity();

}  // namespace vln::testing
