#include "vpn/noop.h"

namespace vln::vpn {

vln::Status Noop::Connect(const Context&, protocol::VPNCredential, const Progress& progress) {
  if (progress) progress("(chế độ dev) bỏ qua kết nối VPN");
  connected_ = true;
  return {};
}

vln::Status Noop::Disconnect(const Context&) {
  connected_ = false;
  return {};
}

vln::Status Noop::Prepare(const Context&, const Progress&) { return {}; }

Status Noop::State(const Context&) { return Status{connected_, "noop", "", "", ""}; }

}  // namespace vln::vpn
