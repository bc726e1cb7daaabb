// The DirectPlay structures handed over here are the 32-bit layouts of
// dplay.h/dplobby.h (session description 80 bytes, name 16, connection 40):
// the helper is a 32-bit program because the game is one, and a lobby and
// the program it launches must share their bitness.
#include "helper/dplay/dplay.h"

#include <windows.h>
// windows.h first: the DirectPlay headers rely on its types.
#include <objbase.h>
#include <dplay.h>
#include <dplobby.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vln::helper::dplay {

#if defined(__i386__)
static_assert(sizeof(DPSESSIONDESC2) == 80);
static_assert(sizeof(DPNAME) == 16);
static_assert(sizeof(DPLCONNECTION) == 40);
#endif

Status registerAOE(std::string_view dir, std::string_view exe, std::string_view args);

namespace {

constexpr size_t kMessageBuffer = 64 * 1024;
constexpr size_t kMaxMessage = 16 * 1024 * 1024;

using LobbyCreateFn = HRESULT(WINAPI*)(LPGUID, LPDIRECTPLAYLOBBYA*, IUnknown*, LPVOID, DWORD);
LobbyCreateFn lobbyCreate = nullptr;

GUID toGuid(const Guid& g) {
  GUID out;
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  std::copy(g.data4.begin(), g.data4.end(), out.Data4);
  return out;
}

Guid fromGuid(const GUID& g) {
  Guid out;
  out.data1 = g.Data1;
  out.data2 = g.Data2;
  out.data3 = g.Data3;
  std::copy(std::begin(g.Data4), std::end(g.Data4), out.data4.begin());
  return out;
}

uint32_t code(HRESULT hr) { return static_cast<uint32_t>(hr); }

// A text for the ANSI interfaces: its bytes as they are (the client passes
// UTF-8; no code-page conversion) and a zero byte. A text with a zero byte
// of its own would arrive cut short, so it is handed over as no text.
class AnsiText {
 public:
  explicit AnsiText(std::string_view s) : bytes_(s), null_(s.find('\0') != std::string_view::npos) {}
  LPSTR get() { return null_ ? nullptr : bytes_.data(); }

 private:
  std::string bytes_;
  bool null_;
};

// One list for the process: the enumeration callback fills it, on the one
// thread that makes every DirectPlay call.
std::vector<Session> enumerated;

BOOL FAR PASCAL onSession(LPCDPSESSIONDESC2 desc, LPDWORD /*timeout*/, DWORD flags, LPVOID /*context*/) {
  if ((flags & DPESC_TIMEDOUT) != 0 || desc == nullptr) return FALSE;
  Session s;
  s.instance = fromGuid(desc->guidInstance);
  if (desc->lpszSessionNameA != nullptr) s.name = desc->lpszSessionNameA;
  s.players = desc->dwCurrentPlayers;
  s.maxPlayers = desc->dwMaxPlayers;
  enumerated.push_back(std::move(s));
  return TRUE;
}

// An IDirectPlay4A object connected to an address.
Result<IDirectPlay4A*> connect(std::string_view address) {
  IDirectPlay4A* dp = nullptr;
  const GUID clsid = toGuid(kClsidDirectPlay);
  const GUID iid = toGuid(kIidDirectPlay4A);
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&dp));
  if (failed(code(hr))) return fail(hresultError(code(hr)));
  std::string copy(address);
  hr = dp->InitializeConnection(copy.data(), 0);
  if (failed(code(hr))) {
    dp->Release();
    return fail(hresultError(code(hr)));
  }
  return dp;
}

class ComEnumerator : public Enumerator {
 public:
  explicit ComEnumerator(IDirectPlay4A* dp) : dp_(dp) {}
  ~ComEnumerator() override { dp_->Release(); }
  ComEnumerator(const ComEnumerator&) = delete;
  ComEnumerator& operator=(const ComEnumerator&) = delete;

  Result<std::vector<Session>> Sessions(const Guid& application, uint32_t timeoutMs) override {
    DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.guidApplication = toGuid(application);
    enumerated.clear();
    HRESULT hr = dp_->EnumSessions(&desc, timeoutMs, onSession, nullptr, DPENUMSESSIONS_ALL);
    if (code(hr) == kNoSessions) return std::vector<Session>{};
    if (failed(code(hr))) return fail(hresultError(code(hr)));
    return enumerated;
  }

 private:
  IDirectPlay4A* dp_;
};

class ComLobby : public Lobby {
 public:
  explicit ComLobby(IDirectPlayLobbyA* lobby) : lobby_(lobby), buffer_(kMessageBuffer) {}
  ~ComLobby() override { lobby_->Release(); }
  ComLobby(const ComLobby&) = delete;
  ComLobby& operator=(const ComLobby&) = delete;

  Result<std::string> TCPAddress(std::string_view host) override {
    std::string data(host);
    data.push_back('\0');
    const GUID sp = toGuid(kSpTcpIp);
    const GUID type = toGuid(kAidInet);
    DWORD size = 0;
    HRESULT hr = lobby_->CreateAddress(sp, type, data.data(), static_cast<DWORD>(data.size()), nullptr, &size);
    if (failed(code(hr)) && code(hr) != kBufferTooSmall) return fail(hresultError(code(hr)));
    std::string address(size, '\0');
    hr = lobby_->CreateAddress(sp, type, data.data(), static_cast<DWORD>(data.size()), address.data(), &size);
    if (failed(code(hr))) return fail(hresultError(code(hr)));
    address.resize(std::min<size_t>(size, address.size()));
    return address;
  }

  Result<uint32_t> Run(const LaunchSettings& settings, std::string_view address) override {
    AnsiText sessionName(settings.sessionName);
    AnsiText playerName(settings.playerName);
    std::string addressCopy(address);

    DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = settings.host ? DPSESSION_KEEPALIVE : 0;
    desc.guidInstance = toGuid(settings.instance);
    desc.guidApplication = toGuid(settings.application);
    desc.dwMaxPlayers = settings.maxPlayers;
    desc.lpszSessionNameA = sessionName.get();

    DPNAME name{};
    name.dwSize = sizeof(name);
    name.lpszShortNameA = playerName.get();
    name.lpszLongNameA = playerName.get();

    DPLCONNECTION conn{};
    conn.dwSize = sizeof(conn);
    conn.dwFlags = settings.host ? DPLCONNECTION_CREATESESSION : DPLCONNECTION_JOINSESSION;
    conn.lpSessionDesc = &desc;
    conn.lpPlayerName = &name;
    conn.guidSP = toGuid(kSpTcpIp);
    conn.lpAddress = addressCopy.data();
    conn.dwAddressSize = static_cast<DWORD>(addressCopy.size());

    DWORD appId = 0;
    HRESULT hr = lobby_->RunApplication(0, &appId, &conn, nullptr);
    if (failed(code(hr))) return fail(hresultError(code(hr)));
    return static_cast<uint32_t>(appId);
  }

  Result<std::optional<LobbyMessage>> Receive(uint32_t appId) override {
    DWORD flags = 0;
    DWORD size = static_cast<DWORD>(kMessageBuffer);
    HRESULT hr = lobby_->ReceiveLobbyMessage(0, appId, &flags, buffer_.data(), &size);
    std::vector<char> large;
    char* data = buffer_.data();
    if (code(hr) == kBufferTooSmall) {
      if (size <= kMessageBuffer || size > kMaxMessage) return fail(hresultError(code(hr)));
      large.resize(size);
      data = large.data();
      hr = lobby_->ReceiveLobbyMessage(0, appId, &flags, data, &size);
    }
    if (code(hr) == kNoMessages) return std::optional<LobbyMessage>();
    if (failed(code(hr))) return fail(hresultError(code(hr)));
    const size_t have = data == buffer_.data() ? buffer_.size() : large.size();
    LobbyMessage msg;
    msg.flags = flags;
    msg.data.assign(data, std::min<size_t>(size, have));
    return std::optional<LobbyMessage>(std::move(msg));
  }

 private:
  IDirectPlayLobbyA* lobby_;
  std::vector<char> buffer_;
};

class WindowsDirectPlay : public DirectPlay {
 public:
  Status Init() override {
    // Only the system's own copy: a dplayx.dll planted beside the game or
    // in the working folder must not be loaded into the helper.
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    HMODULE dll = nullptr;
    if (n > 0 && n < MAX_PATH) {
      const std::wstring path = std::wstring(dir, n) + L"\\dplayx.dll";
      dll = LoadLibraryW(path.c_str());
    }
    if (dll != nullptr) {
      lobbyCreate = reinterpret_cast<LobbyCreateFn>(
          reinterpret_cast<void*>(GetProcAddress(dll, "DirectPlayLobbyCreateA")));
    }
    if (lobbyCreate == nullptr) return fail("không tìm thấy dplayx.dll – hãy bật DirectPlay trong Windows");
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (failed(code(hr))) return fail(hresultError(code(hr)));
    return {};
  }

  Result<std::unique_ptr<Lobby>> NewLobby() override {
    IDirectPlayLobbyA* lobby = nullptr;
    const HRESULT hr = lobbyCreate(nullptr, &lobby, nullptr, nullptr, 0);
    if (failed(code(hr))) return fail(hresultError(code(hr)));
    return std::unique_ptr<Lobby>(std::make_unique<ComLobby>(lobby));
  }

  Result<std::unique_ptr<Enumerator>> NewEnumerator(std::string_view address) override {
    auto dp = connect(address);
    if (!dp) return fail(dp.error());
    return std::unique_ptr<Enumerator>(std::make_unique<ComEnumerator>(*dp));
  }

  Result<CloseFunc> HostTestSession(std::string_view address, const Guid& application,
                                    std::string_view sessionName) override {
    auto dp = connect(address);
    if (!dp) return fail(dp.error());
    AnsiText name(sessionName);
    DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DPSESSION_KEEPALIVE;
    desc.guidApplication = toGuid(application);
    desc.dwMaxPlayers = 8;
    desc.lpszSessionNameA = name.get();
    const HRESULT hr = (*dp)->Open(&desc, DPOPEN_CREATE);
    if (failed(code(hr))) {
      (*dp)->Release();
      return fail(hresultError(code(hr)));
    }
    IDirectPlay4A* object = *dp;
    return CloseFunc([object] {
      object->Close();
      object->Release();
    });
  }

  Status RegisterAOE(std::string_view dir, std::string_view exe, std::string_view args) override {
    return registerAOE(dir, exe, args);
  }
};

}  // namespace

std::unique_ptr<DirectPlay> New() { return std::make_unique<WindowsDirectPlay>(); }

}  // namespace vln::helper::dplay
