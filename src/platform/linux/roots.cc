// Linux: OpenSSL reads the system's certificate folder itself.
#include "platform/platform.h"

namespace vln::platform {

std::string systemRootCertificatesPem() { return {}; }

}  // namespace vln::platform
