// Windows: the "ROOT" certificate store as PEM.
#include <windows.h>
// windows.h first: wincrypt.h relies on its types.
#include <wincrypt.h>

#include <string>

#include "platform/platform.h"

namespace vln::platform {

std::string systemRootCertificatesPem() {
  std::string pem;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return pem;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    if (cert->dwCertEncodingType != X509_ASN_ENCODING) continue;
    DWORD size = 0;
    const DWORD flags = CRYPT_STRING_BASE64HEADER;
    if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, flags, nullptr, &size) || size == 0) continue;
    std::string one(size, '\0');
    if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, flags, one.data(), &size)) continue;
    one.resize(size);  // without the terminating NUL
    pem += one;
  }
  CertCloseStore(store, 0);
  return pem;
}

}  // namespace vln::platform
