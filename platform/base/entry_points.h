// entry_points: turns the one list of a run-time bound library's entry
// points into the pieces each side needs, so that no entry point is
// spelled twice.
//
// A library lists its entry points once, in platform/<lib>/<lib>_entries.h:
//
//   #define SARVEK_ENTRY_POINTS(X)
//     X(required, int, sslInitLib, (void), ())
//     X(required, int, sslSend, (SSLSession session, const void* data, int len), (session, data, len))
//
// one item per entry point: whether a binder needs it (required or
// optional), its result type, its C name, its parameter list and the
// argument list that hands those parameters on. The generators below take
// an item each:
//  - ENTRY_POINT_DECLARE: the exported C declaration (use inside
//    extern "C"); it carries default visibility, so a definition exports
//    the entry point even where everything else is hidden.
//  - ENTRY_POINT_TYPE: the function pointer type <name>_t.
//  - ENTRY_POINT_MEMBER: a null function pointer of that type named as the
//    entry point (the binder's record of a library).
//  - ENTRY_POINT_NAME: the name as a string (for tables of names).
// The binder's look-up table is made from the same list (runtime_library.h).
#pragma once

#define ENTRY_POINT_DECLARE(need, result, name, params, args) __attribute__((visibility("default"))) result name params;
#define ENTRY_POINT_TYPE(need, result, name, params, args) using name##_t = decltype(&name);
#define ENTRY_POINT_MEMBER(need, result, name, params, args) name##_t name = nullptr;
#define ENTRY_POINT_NAME(need, result, name, params, args) #name,
