#pragma once
// HALVREN_ADDRESS_SANITIZER is defined when this translation unit is built
// with AddressSanitizer. GCC says so with __SANITIZE_ADDRESS__, clang only
// through __has_feature; code that behaves differently under the sanitizer
// (allocators that would hide blocks from it, per-test leak checks) asks
// here so that it does under both compilers.
#if defined(__SANITIZE_ADDRESS__)
#define HALVREN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVREN_ADDRESS_SANITIZER 1
#endif
#endif
