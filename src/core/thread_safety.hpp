// Clang's thread-safety annotations, so that the compiler checks the lock rules written on the
// locks, their guards and the fields they protect (scripts/clang_check.sh builds the core with
// -Wthread-safety -Werror). Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define PLEXA_TS(x) __attribute__((x))
#else
#define PLEXA_TS(x)
#endif

#define PLEXA_CAPABILITY(name) PLEXA_TS(capability(name))
#define PLEXA_SCOPED_CAPABILITY PLEXA_TS(scoped_lockable)
#define PLEXA_GUARDED_BY(lock) PLEXA_TS(guarded_by(lock))
#define PLEXA_REQUIRES(...) PLEXA_TS(requires_capability(__VA_ARGS__))
#define PLEXA_ACQUIRE(...) PLEXA_TS(acquire_capability(__VA_ARGS__))
#define PLEXA_ACQUIRE_SHARED(...) PLEXA_TS(acquire_shared_capability(__VA_ARGS__))
#define PLEXA_RELEASE(...) PLEXA_TS(release_capability(__VA_ARGS__))
#define PLEXA_RELEASE_SHARED(...) PLEXA_TS(release_shared_capability(__VA_ARGS__))
#define PLEXA_RELEASE_GENERIC(...) PLEXA_TS(release_generic_capability(__VA_ARGS__))
// For the few bodies the analysis cannot follow: a lock's own implementation.
#define PLEXA_NO_THREAD_SAFETY_ANALYSIS PLEXA_TS(no_thread_safety_analysis)
