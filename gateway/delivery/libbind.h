// libbind: the gateway's side of the run-time bound libraries. The binders
// themselves are the platform's (platform/<lib>/bind.h); here is what the
// gateway hands the SMPP engine once it is bound, and the SMSC message-id
// store that the engine and the senders record in.
//
// Contract:
//  - SetUpPlomet hands the bound engine the gateway's services through its
//    set-up entry points: the debug switch (Debug and not
//    NoDebugProtocol), Sarvek's byte movers, the message-id store and
//    lookup (SMSCMessageIdAdd / SMSCMessageIdFind, through Tobrin at the
//    time of each call), the protocol trace into the debug log (tag
//    "Plomet") and the interface events (SetEventForInterface). Called by
//    main right after LoadPlometDLL, before the threads that use the engine
//    start; does nothing while Plomet is not bound. The SMPP server's
//    callbacks are registered by the server's own start-up, not here.
//  - SetUpFennic / SetUpZorbel do the same for the UCP and CIMD engines:
//    debug switch, message-id store and look-up (SMSCMessageIdFindAccount,
//    which also gives the account the message was sent for) and the trace
//    (tags "Fennic" and "Zorbel"). Each does nothing while its library is
//    not bound.
//  - SMSCMessageIdAdd / SMSCMessageIdFind: the SMSC message-id store of a
//    connection (Tobrin's sqlSMSCMessageIdAdd and sqlSMSCMessageIdGetQuick,
//    else sqlSMSCMessageIdGet2); 0 while Tobrin is not bound. Any thread.
//  - SMSCMessageIdBatch: the adds of a connection made while it lives go
//    to the store in one transaction (Tobrin's optional AddBegin/AddEnd;
//    without them each add commits on its own). The adds are made by the
//    thread that holds it.
#pragma once

namespace gw {

void SetUpPlomet();
void SetUpFennic();
void SetUpZorbel();

int SMSCMessageIdAdd(const char* connection, const char* smscMessageId, const char* localMessageId,
                     const char* account, const char* sender, const char* recipient);
class SMSCMessageIdBatch {
 public:
  explicit SMSCMessageIdBatch(const char* connection);
  ~SMSCMessageIdBatch();
  SMSCMessageIdBatch(const SMSCMessageIdBatch&) = delete;
  SMSCMessageIdBatch& operator=(const SMSCMessageIdBatch&) = delete;

 private:
  const char* connection_;
  bool open_ = false;
};

// localMessageIdOut: at least PLOMET_MESSAGE_ID_SIZE bytes.
int SMSCMessageIdFind(const char* connection, const char* smscMessageId, char* localMessageIdOut);
// localMessageIdOut: at least 150 bytes; accountOut at least 256.
int SMSCMessageIdFindAccount(const char* connection, const char* smscMessageId, char* localMessageIdOut,
                             char* accountOut);

}  // namespace gw
