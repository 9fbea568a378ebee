// send_kinds: the message kinds of the send API and the table that chooses
// one for a request.
//
// Contract:
//  - SendKinds() is a constant table in the order the kinds are tried: the
//    first entry whose trigger holds takes the request. A trigger names up
//    to six request parameters and holds when one of them has a value
//    (kValue) or is in the request at all, empty or not (kPresent). The
//    last entry, the text or binary message, names none and takes every
//    request, so ChooseSendKind always gives a kind.
//  - A kind's submit sends the request's complete reply (an error page, its
//    own reply form or the submit reply) and sets ctx.handled.
//  - A new kind is a submit function in a module of its own and one entry
//    in the table (send_kinds.cpp).
//  - Constant data: any web connection thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace gw {

struct WebRequestContext;
struct SendParameters;

enum class SendTrigger : uint8_t { kValue, kPresent };

inline constexpr size_t kSendTriggerParameters = 6;

struct SendKind {
  const char* name;  // how the debug log and the tests name it
  SendTrigger trigger;
  const char* parameters[kSendTriggerParameters];  // unused slots null
  void (*submit)(WebRequestContext& ctx, SendParameters& p);
};

std::span<const SendKind> SendKinds();
// The kind that takes the request (its data block, NUL-terminated).
const SendKind& ChooseSendKind(char* request);

}  // namespace gw
