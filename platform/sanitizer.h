#pragma once
// Whether this build runs under AddressSanitizer: ZK_ADDRESS_SANITIZER is 1 there,
// 0 elsewhere. gcc defines __SANITIZE_ADDRESS__; clang defines no such macro and
// answers __has_feature(address_sanitizer) instead. Code that behaves differently
// under the sanitizer, and the tests of it, ask here, so both agree on every
// compiler.
#if defined(__SANITIZE_ADDRESS__)
#define ZK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZK_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZK_ADDRESS_SANITIZER
#define ZK_ADDRESS_SANITIZER 0
#endif

namespace zk::sys {

inline constexpr bool address_sanitizer = ZK_ADDRESS_SANITIZER != 0;

} // namespace zk::sys
