// The little COM the window needs: an owning pointer, and handler objects
// made from lambdas (the web view reports every result and event through a
// handler interface with one Invoke method).
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "shell/webview2/webview2.h"

namespace vln::wv2 {

// Owns one reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes a reference the caller already owns.
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static Ref share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and hands the slot over.
  T** put() {
    *this = nullptr;
    return &p_;
  }
  // Another interface of the same object, or null.
  template <class U>
  Ref<U> as() const {
    Ref<U> r;
    if (p_) p_->QueryInterface(iidOf<U>(), reinterpret_cast<void**>(r.put()));
    return r;
  }

 private:
  T* p_ = nullptr;
};

namespace detail {

template <class I, class Method>
class Handler;

template <class I, class... Args>
class Handler<I, HRESULT (STDMETHODCALLTYPE I::*)(Args...)> final : public I {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iidOf<I>())) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

}  // namespace detail

// A handler object of interface I whose Invoke calls fn.
template <class I, class Fn>
Ref<I> handler(Fn fn) {
  return Ref<I>::adopt(new detail::Handler<I, decltype(&I::Invoke)>(std::move(fn)));
}

// A string the runtime allocated with CoTaskMemAlloc, as UTF-16, freed here.
inline std::wstring take(LPWSTR s) {
  std::wstring out = s ? s : L"";
  if (s) CoTaskMemFree(s);
  return out;
}

}  // namespace vln::wv2
