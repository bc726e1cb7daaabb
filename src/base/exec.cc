#include "base/exec.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/quote.h"
#include "platform/platform.h"

namespace vln::winexec {

namespace {

// Code page 437, bytes 0x80-0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool startsWithPasswordOption(std::string_view a) {
  constexpr std::string_view opt = "/password:";
  if (a.size() < opt.size()) return false;
  for (size_t i = 0; i < opt.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != opt[i]) return false;
  }
  return true;
}


}  // namespace

std::string decode(std::string_view bytes) {
  if (validUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) appendUtf8(out, b < 0x80 ? b : kCp437High[b - 0x80]);
  return out;
}

std::string redact(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += startsWithPasswordOption(args[i]) ? std::string("/PASSWORD:***") : args[i];
  }
  return out;
}

namespace {

// Each occurrence of a non-empty text of hidden replaced by "***".
std::string hide(std::string text, const std::vector<std::string>& hidden) {
  for (const auto& h : hidden) {
    if (h.empty()) continue;
    for (size_t at = text.find(h); at != std::string::npos; at = text.find(h, at + 3)) text.replace(at, h.size(), "***");
  }
  return text;
}

RunResult run(const Context& ctx, Duration limit, const std::string& name, const std::vector<std::string>& args,
              const std::string_view* input, const std::vector<std::string>& hidden, unsigned codePage) {
  auto [runCtx, cancel] = with_timeout(ctx, limit);
  CancelGuard guard(cancel);

  auto failWith = [&](const Error& cause, const std::string& output) {
    return RunResult{output, fail(errors::errorf("{} {}: {}: {}", name, redact(args), cause, trimSpace(output)))};
  };

  if (runCtx.done()) return failWith(*runCtx.err(), "");
  auto proc = platform::Process::start(name, args, platform::Process::ErrorOutput::Pipe,
                                       input ? platform::Process::Input::Pipe : platform::Process::Input::Null);
  if (!proc) return failWith(proc.error(), "");
  // Shared with the kill callback, which may still be running on the timer
  // thread when this function returns.
  std::shared_ptr<platform::Process> proc_ = std::move(*proc);
  platform::Process& p = *proc_;

  // The context's end (the limit or the caller's) kills the tool; reading
  // then ends because every writer of the pipe is gone.
  uint64_t killer = runCtx.on_done([proc_] { proc_->kill(); });

  Status wrote;
  if (input) {
    // A tool that ends without reading all of it fails here ("broken
    // pipe"); its exit status, read below, says more and comes first.
    wrote = p.write(*input);
    p.closeInput();
  }

  std::string raw;
  char buf[16384];
  Status readErr;
  for (;;) {
    auto n = p.read(buf, sizeof buf);
    if (!n) {
      readErr = fail(n.error());
      p.kill();
      break;
    }
    if (*n == 0) break;
    if (raw.size() < kMaxOutput) raw.append(buf, std::min(*n, kMaxOutput - raw.size()));
  }
  Status waited = p.wait();
  runCtx.remove_on_done(killer);

  std::optional<std::string> text;
  if (codePage != 0) text = platform::fromCodePage(raw, codePage);
  std::string output = hide(text ? std::move(*text) : decode(raw), hidden);
  if (auto why = runCtx.err(); why && !waited) {
    // Killed because time ran out or the caller gave up: say so rather than
    // "signal: killed", and let callers test for it.
    return failWith(*why, output);
  }
  if (!waited) return failWith(waited.error(), output);
  if (!readErr) return failWith(readErr.error(), output);
  if (!wrote) return failWith(wrote.error(), output);
  return RunResult{output, {}};
}

}  // namespace

RunResult Run(const Context& ctx, Duration limit, const std::string& name, const std::vector<std::string>& args) {
  return run(ctx, limit, name, args, nullptr, {}, 0);
}

RunResult Run(const Context& ctx, Duration limit, const std::string& name, const std::vector<std::string>& args,
              unsigned codePage) {
  return run(ctx, limit, name, args, nullptr, {}, codePage);
}

RunResult Run(const Context& ctx, Duration limit, const std::string& name, const std::vector<std::string>& args,
              std::string_view input, const std::vector<std::string>& hidden) {
  return run(ctx, limit, name, args, &input, hidden, 0);
}

}  // namespace vln::winexec
