// api: the engine's entry points as C++ functions in namespace plomet, one
// for each exported C entry point of plomet.h, with the same type (taken
// from its declaration there); exports.cpp forwards to them. Unit tests call
// these directly.
#pragma once
#include "platform/plomet/plomet.h"

namespace plomet {

// Client
decltype(::SMPPSetDebugMode) SMPPSetDebugMode;
decltype(::SMPPSetReceiveMessageCallback) SMPPSetReceiveMessageCallback;
decltype(::SMPPConnect) SMPPConnect;
decltype(::SMPPBind) SMPPBind;
decltype(::SMPPSubmitMessage) SMPPSubmitMessage;
decltype(::SMPPSubmitMessageAsync) SMPPSubmitMessageAsync;
decltype(::SMPPYield) SMPPYield;
decltype(::SMPPCheckLinkStatus) SMPPCheckLinkStatus;
decltype(::SMPPEnquireLink) SMPPEnquireLink;
decltype(::SMPPUnbind) SMPPUnbind;
decltype(::SMPPErrorText) SMPPErrorText;
decltype(::SMPPReceiveFromAsyncQ) SMPPReceiveFromAsyncQ;

// Server
decltype(::SMPPServerSetReceiveMessageCallback) SMPPServerSetReceiveMessageCallback;
decltype(::SMPPServerWaitForLogin) SMPPServerWaitForLogin;
decltype(::SMPPServerAcceptLogin) SMPPServerAcceptLogin;
decltype(::SMPPServerRejectLogin) SMPPServerRejectLogin;
decltype(::SMPPServerYield) SMPPServerYield;
decltype(::SMPPServerEnquireLink) SMPPServerEnquireLink;
decltype(::SMPPServerSubmitMessage) SMPPServerSubmitMessage;
decltype(::SMPPServerSubmitMessageNew) SMPPServerSubmitMessageNew;
decltype(::SMPPServerSetActivityCallback) SMPPServerSetActivityCallback;

// Additions
decltype(::SMPPSetTLSFunctions) SMPPSetTLSFunctions;
decltype(::SMPPSetInterfaceEventFunction) SMPPSetInterfaceEventFunction;
decltype(::SMPPSetMessageIdStore) SMPPSetMessageIdStore;
decltype(::SMPPSetMessageIdLookup) SMPPSetMessageIdLookup;
decltype(::SMPPSetLogFunction) SMPPSetLogFunction;
decltype(::SMPPSetAsyncReceive) SMPPSetAsyncReceive;
decltype(::SMPPSetResponseTimeout) SMPPSetResponseTimeout;
decltype(::SMPPSetLinkTimeout) SMPPSetLinkTimeout;
decltype(::SMPPSetSubmitCompleteFunction) SMPPSetSubmitCompleteFunction;

}  // namespace plomet
